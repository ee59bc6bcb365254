# Installing and packaging: the manual, the desktop entry with its launcher, the icons drawn
# by the game itself, and a Debian package made by CPack:
#
#   cmake --preset release && cmake --build build/release && (cd build/release && cpack -G DEB)
#
# gives build/release/noknok_<version>_amd64.deb, installed under /usr.
include(GNUInstallDirs)

# --- icons: the game's own mole, drawn exactly as at start-up ------------------------------
add_executable(noknok_make_icon ${PROJECT_SOURCE_DIR}/packaging/make_icon.cpp)
target_link_libraries(noknok_make_icon PRIVATE noknok_pictures noknok_system)

# whole multiples of the mole's 41 pixels, so that every pixel stays a square
set(NOKNOK_ICON_SIZES 48 96 128 256)
set(noknok_icons)
foreach(size IN LISTS NOKNOK_ICON_SIZES)
    set(icon_dir ${PROJECT_BINARY_DIR}/packaging/icons/${size}x${size})
    add_custom_command(
        OUTPUT ${icon_dir}/noknok.png
        COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_dir}
        COMMAND noknok_make_icon ${size} ${icon_dir}/noknok.png
        DEPENDS noknok_make_icon
        COMMENT "Drawing the ${size}x${size} icon"
        VERBATIM)
    list(APPEND noknok_icons ${icon_dir}/noknok.png)
    install(FILES ${icon_dir}/noknok.png
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(noknok_icons ALL DEPENDS ${noknok_icons})

# --- manual, desktop entry, launcher: they name installed paths, so they are written at
# install time, when the prefix (cmake --install --prefix, or cpack's /usr) is known ---------
find_program(NOKNOK_GZIP gzip)
mark_as_advanced(NOKNOK_GZIP)
install(CODE "
    set(NOKNOK_SOURCE \"${PROJECT_SOURCE_DIR}/packaging\")
    set(NOKNOK_STAGE \"${PROJECT_BINARY_DIR}/packaging/stage\")
    set(NOKNOK_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    set(NOKNOK_LIBEXECDIR \"${CMAKE_INSTALL_LIBEXECDIR}\")
    set(NOKNOK_MANDIR \"${CMAKE_INSTALL_MANDIR}\")
    set(NOKNOK_DATAROOTDIR \"${CMAKE_INSTALL_DATAROOTDIR}\")
    set(NOKNOK_FONT_DIR \"${NOKNOK_FONT_DIR}\")
    set(NOKNOK_GZIP \"${NOKNOK_GZIP}\")
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    include(\"${PROJECT_SOURCE_DIR}/packaging/install_files.cmake\")
")

# --- the Debian package ---------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME noknok)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "noknok developers")
set(CPACK_PACKAGE_CONTACT "noknok developers <noknok@localhost>")
# Debian wants the synopsis without an article and the description in lines under 80
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "whack-a-mole game on a 640x400, 16-colour screen")
set(CPACK_PACKAGE_DESCRIPTION
    "A single-player whack-a-mole game in the manner of the Japanese home
computers of the 1980s: a mole pops up in the holes of a 3 x 3 board, and
the digit keys 1-9, laid out like a numeric keypad, bring a hammer down on
them. Five levels of speed, nine players per level whose cumulative
strikes, hits and hit rates are kept in tapo.dat, and games of 50
appearances. It also runs headless, replaying key scripts and dumping its
screens, for tests.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# The text layer's fonts are read from xfonts-base at run time, which no linker sees.
find_program(NOKNOK_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(NOKNOK_DPKG_SHLIBDEPS)
if(NOKNOK_DPKG_SHLIBDEPS)
    # the libraries, with the versions the binary needs, come from dpkg-shlibdeps
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "xfonts-base")
else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS
        "libc6, libstdc++6, libgcc-s1, libsdl2-2.0-0, libsdl2-image-2.0-0, libfreetype6, xfonts-base")
endif()
# `make package_source` should not sweep up build trees or the repository
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/\\\\.git/" "/\\\\.cache/")
include(CPack)
