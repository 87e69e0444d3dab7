# Run by cpack after staging the package's files, before packing them: the window's layout, the
# file users edit, moves to /etc/quellmar-labelgen/layout.json, a configuration file that dpkg
# keeps across upgrades; the window still finds it beside itself, through a link.
set(base "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_LABELGEN_INSTALL_DIR}")
set(etc "${CPACK_TEMPORARY_DIRECTORY}/etc/quellmar-labelgen")
file(MAKE_DIRECTORY "${etc}")
file(RENAME "${base}/layout.json" "${etc}/layout.json")
file(CREATE_LINK /etc/quellmar-labelgen/layout.json "${base}/layout.json" SYMBOLIC)
