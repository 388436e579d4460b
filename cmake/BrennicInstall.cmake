# Installing like a desktop application:
#   <prefix>/lib/brennic/bin/Brennic                 the program
#   <prefix>/lib/brennic/Helpers/VelunorPluginScanner the scanner (found as ../Helpers from bin/)
#   <prefix>/bin/brennic                             the launcher on the PATH
#   <prefix>/share/applications/brennic.desktop      the desktop menu entry
#   <prefix>/share/icons/hicolor/256x256/apps/brennic.png
# For example: cmake --install build/release --prefix ~/.local

include(GNUInstallDirs)

set(BRENNIC_INSTALL_APP_DIR lib/brennic)

install(TARGETS Brennic RUNTIME DESTINATION ${BRENNIC_INSTALL_APP_DIR}/bin)
install(TARGETS VelunorPluginScanner RUNTIME DESTINATION ${BRENNIC_INSTALL_APP_DIR}/Helpers)

configure_file(${PROJECT_SOURCE_DIR}/cmake/brennic-launcher.in ${CMAKE_BINARY_DIR}/install/brennic @ONLY)
install(PROGRAMS ${CMAKE_BINARY_DIR}/install/brennic DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${PROJECT_SOURCE_DIR}/resources/brennic.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/brennic.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)

# What was installed, so it can be removed again: xargs rm < build/release/install_manifest.txt
