# Installed layout: bin/ holds the programs, share/rowcraft/src/ the window
# icon and links to Debian's Noto files (the package depends on the font
# packages instead of carrying copies), plus a desktop entry and an icon.
set(ROWCRAFT_SHARE_DIR "${CMAKE_INSTALL_DATADIR}/rowcraft")

foreach(font ${ROWCRAFT_FONT_FILES})
  rowcraft_find_font(path ${font})
  if(path)
    install(CODE "
      set(dest \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ROWCRAFT_SHARE_DIR}/src\")
      file(MAKE_DIRECTORY \"\${dest}\")
      file(CREATE_LINK \"${path}\" \"\${dest}/${font}\" SYMBOLIC)")
  endif()
endforeach()

if(EXISTS "${CMAKE_SOURCE_DIR}/resources/icon.ico")
  install(FILES "${CMAKE_SOURCE_DIR}/resources/icon.ico" DESTINATION "${ROWCRAFT_SHARE_DIR}/src")
endif()
if(EXISTS "${CMAKE_SOURCE_DIR}/resources/rowcraft.png")
  install(FILES "${CMAKE_SOURCE_DIR}/resources/rowcraft.png"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps")
endif()
install(FILES "${CMAKE_SOURCE_DIR}/resources/rowcraft.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
# What software centres show (checked by appstreamcli validate).
install(FILES "${CMAKE_SOURCE_DIR}/resources/io.github.rowcraft.Rowcraft.metainfo.xml"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
# The command's manual page, made from its --help text (src/cli/CMakeLists.txt).
install(FILES "${ROWCRAFT_MAN_PAGE}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# A .deb that depends on Debian's runtime packages.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "rowcraft")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Rowcraft maintainers <maintainers@rowcraft.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Turns workbook sheets into one printable PDF report")
set(CPACK_DEBIAN_PACKAGE_SECTION "office")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Every library the programs link directly (readelf -d: glib for libgsf's
# objects, zlib, the C and C++ runtimes too), plus what they load or open at
# run time: Qt's platform plugins and translations, the font packages, the
# sRGB profile of archival reports.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libqt6core6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6widgets6 (>= 6.4), libqt6network6 (>= 6.4), qt6-qpa-plugins, qt6-translations-l10n, libqpdf29, libharfbuzz0b, libharfbuzz-subset0, libfribidi0, libfontconfig1, libzip4, libexpat1, libgsf-1-114, libglib2.0-0, zlib1g, libdeflate0, libssl3, libstdc++6, libgcc-s1, libc6, fonts-noto-core, fonts-noto-extra, fonts-noto-cjk, fonts-noto-color-emoji, fonts-symbola, icc-profiles-free")
# A package made from a debug build still ships lean programs.
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
include(CPack)
