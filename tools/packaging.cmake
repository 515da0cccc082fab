# Installing the programs and their manual pages, and the packages CPack makes of them:
#   cmake --install build/release --prefix /usr       (DESTDIR works as usual)
#   cpack --config build/release/CPackConfig.cmake    (a .deb and a .zip on Linux, a .zip on Windows)
include(GNUInstallDirs)

install(TARGETS quilx quilx-member quilx-sample quilx-inspect quilx-build RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(WIN32)
  # Windows has no man: the pages go into the zip as plain text, formatted on the build host.
  find_program(QUILX_GROFF groff REQUIRED)
  set(quilx_text_pages)
  foreach(page quilx quilx-member quilx-sample quilx-inspect quilx-build)
    set(text ${PROJECT_BINARY_DIR}/man/${page}.txt)
    add_custom_command(OUTPUT ${text}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -DGROFF=${QUILX_GROFF} -DPAGE=${PROJECT_SOURCE_DIR}/man/${page}.1 -DTEXT=${text}
              -P ${PROJECT_SOURCE_DIR}/cmake/man_to_text.cmake
      DEPENDS man/${page}.1 cmake/man_to_text.cmake
      VERBATIM)
    list(APPEND quilx_text_pages ${text})
  endforeach()
  add_custom_target(quilx_text_pages ALL DEPENDS ${quilx_text_pages})
  install(FILES ${quilx_text_pages} DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES man/quilx.1 man/quilx-member.1 man/quilx-sample.1 man/quilx-inspect.1 man/quilx-build.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(QUILX_PACKAGE_MAINTAINER "QUILX maintainers <quilx@example.org>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME quilx)
set(CPACK_PACKAGE_VENDOR "QUILX")
set(CPACK_PACKAGE_CONTACT "${QUILX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "system BIOS ROM image component tool")
set(CPACK_PACKAGE_DESCRIPTION
    "QUILX lists the components stored in the compressed area of a system BIOS ROM image,
adds a component (compressed with the LHA -lh5- method into an LZH member), releases or
extracts one, places a VGA option ROM into the boot block and fixes the image's checksums.
quilx-member packs and unpacks single member files; quilx-sample writes a synthetic image
to try the tool on; quilx-inspect shows and checks an image's facts without writing it.")
set(CPACK_PACKAGE_INSTALL_DIRECTORY quilx)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB ZIP)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUILX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are read from the programs where dpkg-shlibdeps can; the release build links
# its programs statically, so it has none (other builds need libc6 and the C++ runtime).
find_program(QUILX_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(QUILX_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
endif()

include(CPack)
