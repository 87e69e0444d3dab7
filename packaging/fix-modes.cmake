# Run by cpack after staging the package's files, before packing them: every directory of the
# package is 0755. The install rules give each file its mode, but the folders that install code
# makes itself (usr/bin for the links, the menu entry's folder, /etc/quellmar-labelgen) take the
# packer's umask: under umask 002 they were 0775, which lintian flags.
file(GLOB_RECURSE dirs LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(dir ${CPACK_TEMPORARY_DIRECTORY} ${dirs})
  if(IS_DIRECTORY "${dir}" AND NOT IS_SYMLINK "${dir}")
    file(CHMOD "${dir}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
         WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
