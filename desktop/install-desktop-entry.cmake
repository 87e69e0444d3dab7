# Run by `cmake --install` (and by the packager): writes the menu entry with the program's path
# under the prefix being installed to, which may differ from the configured one.
# In: CMAKE_INSTALL_PREFIX and DESTDIR (as for every install rule), LABELGEN_ENTRY_TEMPLATE,
# LABELGEN_ENTRY_DIR (relative to the prefix), LABELGEN_PROGRAM (relative to the prefix).
set(program "${CMAKE_INSTALL_PREFIX}/${LABELGEN_PROGRAM}")
# The Exec key's rules: a path holding a reserved character is quoted, and inside the quotes
# `"`, `` ` ``, `$` and `\` take a backslash; `%` is doubled everywhere; last, the value is a
# string, whose own escape doubles every backslash.
string(REPLACE "%" "%%" exec "${program}")
if(exec MATCHES "[] \t\n\"'\\\\><~|&;$*?#()`[]")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "\\" "\\\\" LABELGEN_EXEC "${exec}")

set(entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${LABELGEN_ENTRY_DIR}/quellmar-labelgen.desktop")
message(STATUS "Installing: ${entry}")
# 0644 whatever the template's mode: configure_file otherwise copies it, 0664 from a tree unpacked
# under umask 002.
configure_file("${LABELGEN_ENTRY_TEMPLATE}" "${entry}" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
