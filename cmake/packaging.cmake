# Installing the programs, their manual pages and their shell completion, and the packages CPack
# makes of them:
#   cmake --install build/release --prefix /usr --strip   (DESTDIR works as usual)
#   cpack --config build/release/CPackConfig.cmake        (a .deb and a .zip on Linux, a .zip on Windows)
# The Debian package's Maintainer, also named in its changelog, is set here alone.
include(GNUInstallDirs)

set(QUILX_PACKAGE_MAINTAINER "QUILX developers <quilx@users.noreply.invalid>"
    CACHE STRING "The Maintainer field of the Debian package (also the signature of its changelog)")

# The programs built are those of quilx_programs (CMakeLists.txt).
set(quilx_staged ${PROJECT_BINARY_DIR}/packaging)

if(WIN32)
  # The zip holds the programs at its top, beside a README.txt, the licence and the manual pages
  # as plain text (Windows has no man), every text with CR LF line ends.
  install(TARGETS ${quilx_programs} RUNTIME DESTINATION .)
  find_program(QUILX_GROFF groff REQUIRED)
  set(quilx_texts)
  foreach(page ${quilx_programs})
    set(text ${quilx_staged}/${page}.txt)
    add_custom_command(OUTPUT ${text}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${quilx_staged}
      COMMAND ${CMAKE_COMMAND} -DGROFF=${QUILX_GROFF} -DPAGE=${PROJECT_SOURCE_DIR}/man/${page}.1 -DTEXT=${text}
              -P ${PROJECT_SOURCE_DIR}/cmake/man_to_text.cmake
      DEPENDS man/${page}.1 cmake/man_to_text.cmake
      VERBATIM)
    list(APPEND quilx_texts ${text})
  endforeach()
  add_custom_target(quilx_text_pages ALL DEPENDS ${quilx_texts})
  # The README lists quilx-build when it is built; the line brings its own CR LF, since
  # configure_file sets the line ends of the template's lines only.
  set(quilx_readme_build_line "")
  if(TARGET quilx-build)
    set(quilx_readme_build_line "  quilx-build.exe    builds an image from a folder that quilx-inspect --unpack wrote\r\n")
  endif()
  configure_file(packaging/windows-readme.txt.in ${quilx_staged}/README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE ${quilx_staged}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${quilx_texts} ${quilx_staged}/README.txt ${quilx_staged}/LICENSE.txt DESTINATION .)
else()
  install(TARGETS ${quilx_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Manual pages and the changelog compressed as Debian wants them: gzip -9, no name or time
  # stored, so that the same sources give the same bytes.
  find_program(QUILX_GZIP gzip REQUIRED)
  configure_file(packaging/changelog.in ${quilx_staged}/configured/changelog @ONLY)
  set(quilx_compressed)
  foreach(source IN ITEMS ${quilx_programs} changelog)
    if(source STREQUAL "changelog")
      set(plain ${quilx_staged}/configured/changelog)
    else()
      set(plain ${PROJECT_SOURCE_DIR}/man/${source}.1)
      set(source ${source}.1)
    endif()
    set(packed ${quilx_staged}/${source}.gz)
    add_custom_command(OUTPUT ${packed}
      COMMAND ${CMAKE_COMMAND} -E copy ${plain} ${quilx_staged}/${source}
      COMMAND ${QUILX_GZIP} -9nf ${quilx_staged}/${source}
      DEPENDS ${plain}
      VERBATIM)
    list(APPEND quilx_compressed ${packed})
  endforeach()
  add_custom_target(quilx_compressed_documents ALL DEPENDS ${quilx_compressed})
  list(POP_BACK quilx_compressed quilx_changelog)
  install(FILES ${quilx_compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # The copyright file in the machine-readable format, made of LICENSE: its copyright line, and
  # its notice each line indented, an empty line as " ." (the title goes: the License field
  # names the licence).
  file(STRINGS LICENSE quilx_licence_lines)
  list(POP_FRONT quilx_licence_lines)
  set(quilx_copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
  string(APPEND quilx_copyright "Upstream-Name: quilx\n\nFiles: *\n")
  set(quilx_in_notice FALSE)
  foreach(line IN LISTS quilx_licence_lines)
    if(line MATCHES "^Copyright \\(c\\) (.*)$")
      string(APPEND quilx_copyright "Copyright: ${CMAKE_MATCH_1}\nLicense: Expat\n")
      continue()
    endif()
    if(line STREQUAL "")
      if(quilx_in_notice)
        string(APPEND quilx_copyright " .\n")
      endif()
    else()
      set(quilx_in_notice TRUE)
      string(APPEND quilx_copyright " ${line}\n")
    endif()
  endforeach()
  file(WRITE ${quilx_staged}/copyright "${quilx_copyright}")
  install(FILES ${quilx_staged}/copyright ${quilx_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # lintian reads a package's overrides from the file of the package's name; those of the JSON
  # library's texts only where the folder programs are built with it.
  file(READ packaging/quilx.lintian-overrides quilx_overrides)
  if(QUILX_WITH_JSON)
    file(READ packaging/quilx-json.lintian-overrides quilx_json_overrides)
    string(APPEND quilx_overrides "${quilx_json_overrides}")
  endif()
  file(WRITE ${quilx_staged}/lintian-overrides "${quilx_overrides}")
  install(FILES ${quilx_staged}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME quilx)

  # bash-completion loads a command's completion from the file of the command's name.
  foreach(program ${quilx_programs})
    install(FILES packaging/quilx.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
            RENAME ${program})
  endforeach()
endif()

set(CPACK_PACKAGE_NAME quilx)
set(CPACK_PACKAGE_VENDOR "QUILX")
set(CPACK_PACKAGE_CONTACT "${QUILX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "system BIOS ROM image component tool")
set(CPACK_PACKAGE_DESCRIPTION
    "QUILX lists the components stored in the compressed area of a system BIOS
ROM image, adds a component (compressed with the LHA -lh5- method into an LZH
member), releases or extracts one, places a VGA option ROM into the boot block
and fixes the image's checksums. quilx-member packs and unpacks single member
files; quilx-sample writes a synthetic image to try the tool on; quilx-inspect
shows and checks an image's facts without writing it, and unpacks an image
into a folder that quilx-build turns back into an image.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY quilx)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB ZIP)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are read from the programs by dpkg-shlibdeps (Debian package dpkg-dev).
find_program(QUILX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QUILX_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

include(CPack)
