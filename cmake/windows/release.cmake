# The Windows release, included by CMakeLists.txt in the cross build: what
# `cmake --install` and cpack put in the zip and the installer, from one top
# folder down (docs/installing.md):
#   bin\trajectory.exe                       the program (static: it needs
#                                            only Windows's own DLLs)
#   share\trajectory\trajectory.gp,
#     convergence.gp, best_angle.gp          the plot scripts, which --help
#                                            names from the program's folder
#   README.md, example-trajectory.png, docs\ the documents
#   LICENSE.txt, changelog.txt               the licence and the changelog
# Text files have Windows's line ends ("\r\n"); there is no manual page.

# A text file with "\r\n" line ends, made at build time from its source.
set(windows_text_files "")
function(windows_text source output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${source} -DOUTPUT=${output}
            -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/windows/crlf_text.cmake
    DEPENDS ${source} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/windows/crlf_text.cmake
    COMMENT "Giving ${output} Windows's line ends"
    VERBATIM)
  set(windows_text_files ${windows_text_files} ${output} PARENT_SCOPE)
endfunction()

# The plot scripts, also in the build tree's share\trajectory\, where
# --help finds them beside the program that was just built.
set(script_folder ${CMAKE_CURRENT_BINARY_DIR}/share/trajectory)
set(text_folder ${CMAKE_CURRENT_BINARY_DIR}/windows)
windows_text(${CMAKE_CURRENT_SOURCE_DIR}/share/trajectory.gp
             ${script_folder}/trajectory.gp)
windows_text(${CMAKE_CURRENT_SOURCE_DIR}/share/convergence.gp
             ${script_folder}/convergence.gp)
windows_text(${CMAKE_CURRENT_SOURCE_DIR}/share/best_angle.gp
             ${script_folder}/best_angle.gp)
windows_text(${CMAKE_CURRENT_SOURCE_DIR}/README.md ${text_folder}/README.md)
windows_text(${CMAKE_CURRENT_SOURCE_DIR}/LICENSE ${text_folder}/LICENSE.txt)
windows_text(${CMAKE_CURRENT_BINARY_DIR}/changelog
             ${text_folder}/changelog.txt)
file(GLOB doc_pages CONFIGURE_DEPENDS
     RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/docs
     ${CMAKE_CURRENT_SOURCE_DIR}/docs/*.md)
set(doc_texts "")
foreach(page IN LISTS doc_pages)
  windows_text(${CMAKE_CURRENT_SOURCE_DIR}/docs/${page}
               ${text_folder}/docs/${page})
  list(APPEND doc_texts ${text_folder}/docs/${page})
endforeach()
file(GLOB doc_pictures CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/docs/*.png)
add_custom_target(windows_texts ALL DEPENDS ${windows_text_files})

# The program stripped as it is linked, and not again by cpack, whose strip
# would stamp each copy with the time it ran: the zip and the installer
# carry the same bytes.
target_link_options(trajectory PRIVATE -s)
install(TARGETS trajectory RUNTIME DESTINATION bin)
install(FILES ${script_folder}/trajectory.gp ${script_folder}/convergence.gp
        ${script_folder}/best_angle.gp DESTINATION share/trajectory)
install(FILES ${text_folder}/README.md ${text_folder}/LICENSE.txt
        ${text_folder}/changelog.txt
        ${CMAKE_CURRENT_SOURCE_DIR}/example-trajectory.png
        DESTINATION .)
install(FILES ${doc_texts} ${doc_pictures} DESTINATION docs)

# cpack (or cpack -G ZIP, cpack -G NSIS) in the build directory:
# trajectory-<version>-win64.zip and trajectory-<version>-win64.exe.
set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_PACKAGE_INSTALL_DIRECTORY trajectory)
# One key for every version, so that an upgrade replaces the entry in
# Apps & features.
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY trajectory)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_NSIS_DISPLAY_NAME trajectory)
set(CPACK_NSIS_PACKAGE_NAME "trajectory ${PROJECT_VERSION}")
# The installer's own script (cmake/windows/NSIS.template.in): 64-bit,
# with the PATH box and switch, the upgrade in place and an uninstaller
# that removes only what was installed.
set(CPACK_MODULE_PATH ${CMAKE_CURRENT_SOURCE_DIR}/cmake/windows)
