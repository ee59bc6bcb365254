# Installing and packaging: the program, the manual, the desktop entry with its launcher, the
# AppStream metadata, the icons drawn by the game itself, the copyright and the changelog, and
# a Debian package made by CPack:
#
#   cmake --preset release && cmake --build build/release && (cd build/release && cpack -G DEB)
#
# gives build/release/noknok_<version>_amd64.deb, installed under /usr.
include(GNUInstallDirs)

# --- where the project lives: the home page given to project() is the one setting; the
# maintainer's address, the AppStream id (the host reversed, then the name) and the
# screenshot's URL follow from it --------------------------------------------------------------
set(NOKNOK_HOMEPAGE "${PROJECT_HOMEPAGE_URL}")
if(NOT NOKNOK_HOMEPAGE MATCHES "^https://([a-z0-9.-]+)(/.*)?$")
    message(FATAL_ERROR "noknok: the project's HOMEPAGE_URL is no https:// address: ${NOKNOK_HOMEPAGE}")
endif()
set(NOKNOK_HOST "${CMAKE_MATCH_1}")
set(NOKNOK_MAINTAINER "noknok developers <noknok@${NOKNOK_HOST}>")
string(REPLACE "." ";" host_labels "${NOKNOK_HOST}")
list(REVERSE host_labels)
list(JOIN host_labels "." reversed_host)
set(NOKNOK_APP_ID "${reversed_host}.${PROJECT_NAME}")
string(REGEX REPLACE "/$" "" home "${NOKNOK_HOMEPAGE}")
set(NOKNOK_SCREENSHOT_URL "${home}/docs/screenshot-game.png")

# --- the program: `cmake --install` puts it in bin/ (component plain); the Debian package puts
# it in /usr/games, where Debian keeps games (component debian, which a plain install leaves
# out). Everything else is the same in both (component shared) ----------------------------------
set(NOKNOK_GAMES_BINDIR games)
install(TARGETS noknok RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT plain)
install(TARGETS noknok RUNTIME DESTINATION ${NOKNOK_GAMES_BINDIR} COMPONENT debian EXCLUDE_FROM_ALL)

# --- icons: the game's own mole, drawn exactly as at start-up (tools/make_icon.cpp) --------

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
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps
            COMPONENT shared)
endforeach()
add_custom_target(noknok_icons ALL DEPENDS ${noknok_icons})

# --- the files that name installed paths or the project's home: written at install time,
# when the prefix (cmake --install --prefix, or cpack's /usr) is known, once per layout ------
find_program(NOKNOK_GZIP gzip)
mark_as_advanced(NOKNOK_GZIP)
set(noknok_install_settings "")
foreach(setting IN ITEMS NOKNOK_LIBEXECDIR NOKNOK_MANDIR NOKNOK_DATAROOTDIR NOKNOK_DOCDIR)
    string(REPLACE NOKNOK_ CMAKE_INSTALL_ gnu_dir ${setting})
    string(APPEND noknok_install_settings "set(${setting} [==[${${gnu_dir}}]==])\n")
endforeach()
foreach(setting IN ITEMS NOKNOK_FONT_DIR NOKNOK_GZIP NOKNOK_HOMEPAGE NOKNOK_MAINTAINER
                         NOKNOK_APP_ID NOKNOK_SCREENSHOT_URL PROJECT_VERSION)
    string(APPEND noknok_install_settings "set(${setting} [==[${${setting}}]==])\n")
endforeach()
string(APPEND noknok_install_settings
       "set(NOKNOK_SOURCE [==[${PROJECT_SOURCE_DIR}/packaging]==])\n"
       "set(NOKNOK_LICENSE [==[${PROJECT_SOURCE_DIR}/LICENSE]==])\n"
       "set(NOKNOK_STAGE [==[${PROJECT_BINARY_DIR}/packaging/stage]==])\n"
       "set(NOKNOK_STRIP [==[${CMAKE_STRIP}]==])\n")
install(CODE "${noknok_install_settings}set(NOKNOK_BINDIR [==[${CMAKE_INSTALL_BINDIR}]==])
              include([==[${PROJECT_SOURCE_DIR}/packaging/install_files.cmake]==])"
        COMPONENT plain)
install(CODE "${noknok_install_settings}set(NOKNOK_BINDIR [==[${NOKNOK_GAMES_BINDIR}]==])
              include([==[${PROJECT_SOURCE_DIR}/packaging/install_files.cmake]==])"
        COMPONENT debian EXCLUDE_FROM_ALL)

# --- the Debian package: a native one (its version has no Debian revision) -----------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME noknok)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "noknok developers")
set(CPACK_PACKAGE_CONTACT "${NOKNOK_MAINTAINER}")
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
# the package's layout; a component that install() rules get when they name none is kept too
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};shared;/"
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/"
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${NOKNOK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${NOKNOK_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
# The text layer's fonts are read from xfonts-base at run time, which no linker sees. Debian's
# policy lets a package recommend an X font package that it needs, never depend on one; apt
# installs what is recommended unless told otherwise.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xfonts-base")
find_program(NOKNOK_DPKG_SHLIBDEPS dpkg-shlibdeps)
mark_as_advanced(NOKNOK_DPKG_SHLIBDEPS)
if(NOKNOK_DPKG_SHLIBDEPS)
    # the libraries, with the versions the binary needs, come from dpkg-shlibdeps
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # ... all but libcurl, which the board's client loads when a run is played on a board
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.85)")
else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS
        "libc6, libstdc++6, libgcc-s1, libsdl2-2.0-0, libfreetype6, libpng16-16, libx11-6, libcurl4 (>= 7.85)")
endif()
# `make package_source` should not sweep up build trees or the repository
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/\\\\.git/" "/\\\\.cache/")
include(CPack)

# --- the board's server: `cmake --install` puts it in sbin/ (component plain); its own Debian
# package, noknok-board, made from its own CPack configuration so that the game's package keeps
# its own dependencies:
#
#   (cd build/release && cpack --config CPackBoardConfig.cmake)
if(TARGET noknok-board)
    install(TARGETS noknok-board RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT plain)
    install(TARGETS noknok-board RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT board
            EXCLUDE_FROM_ALL)
    install(CODE "${noknok_install_settings}
                  include([==[${PROJECT_SOURCE_DIR}/packaging/board/install_board.cmake]==])"
            COMPONENT board EXCLUDE_FROM_ALL)
    set(board_description
        "A server of shared high-score boards for noknok, a whack-a-mole game.
It trusts no number a client sends: each submission carries the key
script of a run and the player file it started from, and the board
replays the run itself, in process, before it keeps the games. SQLite or
PostgreSQL; a systemd unit with a dynamic user and an example
configuration of a TLS reverse proxy.")
    file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/CPackBoardConfig.cmake CONTENT
"# Written by cmake/Packaging.cmake: the noknok-board package, on the game's configuration
include([==[${PROJECT_BINARY_DIR}/CPackConfig.cmake]==])
set(CPACK_PACKAGE_NAME noknok-board)
set(CPACK_DEBIAN_PACKAGE_NAME noknok-board)
set(CPACK_PACKAGE_FILE_NAME noknok-board_${PROJECT_VERSION}_amd64)
set(CPACK_INSTALL_CMAKE_PROJECTS [==[${PROJECT_BINARY_DIR};${PROJECT_NAME};board;/]==])
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY [==[shared board of replayed noknok games]==])
set(CPACK_PACKAGE_DESCRIPTION [==[${board_description}]==])
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS [==[]==])
set(CPACK_DEBIAN_PACKAGE_SUGGESTS [==[postgresql, nginx | apache2]==])
set(CPACK_PACKAGE_DIRECTORY [==[${PROJECT_BINARY_DIR}/board-package]==])
set(CPACK_OUTPUT_CONFIG_FILE [==[${PROJECT_BINARY_DIR}/CPackBoardConfig.cmake]==])
")
endif()
