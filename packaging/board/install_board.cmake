# Run by cpack for the noknok-board package (cmake/Packaging.cmake, component board) after it
# has set NOKNOK_SOURCE (packaging/), NOKNOK_LICENSE, NOKNOK_STAGE, NOKNOK_GZIP,
# NOKNOK_HOMEPAGE, NOKNOK_MAINTAINER and PROJECT_VERSION: the manual, the copyright, the
# changelog, the systemd unit and the example proxy configuration.
set(docdir "${CMAKE_INSTALL_PREFIX}/share/doc/noknok-board")
set(stage "${NOKNOK_STAGE}/board")
file(MAKE_DIRECTORY "${stage}")

file(READ "${NOKNOK_LICENSE}" licence)
if(NOT licence MATCHES "\nCopyright [^\n]*\n\n(.*)$")
    message(FATAL_ERROR "noknok-board: ${NOKNOK_LICENSE} has no copyright line followed by the licence")
endif()
string(STRIP "${CMAKE_MATCH_1}" licence)
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " NOKNOK_LICENSE_TEXT " ${licence}")
configure_file("${NOKNOK_SOURCE}/copyright.in" "${stage}/copyright" @ONLY)
configure_file("${NOKNOK_SOURCE}/board/changelog.in" "${stage}/changelog" @ONLY)
configure_file("${NOKNOK_SOURCE}/board/noknok-board.8" "${stage}/noknok-board.8" COPYONLY)

foreach(file IN ITEMS "${stage}/changelog" "${stage}/noknok-board.8")
    execute_process(COMMAND "${NOKNOK_GZIP}" -9nf "${file}" RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "gzip of ${file} failed")
    endif()
endforeach()

file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/man/man8" TYPE FILE
     FILES "${stage}/noknok-board.8.gz")
file(INSTALL DESTINATION "${docdir}" TYPE FILE FILES "${stage}/copyright" "${stage}/changelog.gz")
file(INSTALL DESTINATION "${docdir}/examples" TYPE FILE
     FILES "${NOKNOK_SOURCE}/board/nginx-noknok-board.conf")
# systemd's units of packages live in /lib on Debian 12, beside the prefix /usr
file(INSTALL DESTINATION "/lib/systemd/system" TYPE FILE
     FILES "${NOKNOK_SOURCE}/board/noknok-board.service")

# a stripped install also drops the sections that only name the compiler, as for the game
if(CMAKE_INSTALL_DO_STRIP AND NOKNOK_STRIP)
    execute_process(COMMAND "${NOKNOK_STRIP}" --remove-section=.comment --remove-section=.note
                            "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/sbin/noknok-board"
                    RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "strip of noknok-board failed")
    endif()
endif()
