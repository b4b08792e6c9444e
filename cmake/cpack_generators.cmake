# Read by cpack for each generator it runs (CPACK_PROJECT_CONFIG_FILE).
# The Debian package installs under the prefix its build was configured
# for (/usr); the Windows zip and installer hold their files from their
# own top folder down, wherever the user unpacks or installs them.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX "${CPACK_TRAJECTORY_DEB_PREFIX}")
endif()
