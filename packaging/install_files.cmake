# Run by `cmake --install` and by cpack, after cmake/Packaging.cmake has set NOKNOK_SOURCE,
# NOKNOK_STAGE, NOKNOK_BINDIR, NOKNOK_LIBEXECDIR, NOKNOK_MANDIR, NOKNOK_DATAROOTDIR,
# NOKNOK_FONT_DIR, NOKNOK_GZIP and PROJECT_VERSION.
#
# The launcher, the desktop entry and the manual name installed paths, and the prefix is
# only known now: `cmake --install --prefix` may change it, and cpack installs with the
# package's own prefix (/usr) into a staging tree through DESTDIR.

function(noknok_full_path out dir)
    if(IS_ABSOLUTE "${dir}")
        set(${out} "${dir}" PARENT_SCOPE)
    else()
        set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
    endif()
endfunction()

noknok_full_path(bindir "${NOKNOK_BINDIR}")
noknok_full_path(libexecdir "${NOKNOK_LIBEXECDIR}")
noknok_full_path(mandir "${NOKNOK_MANDIR}")
noknok_full_path(datarootdir "${NOKNOK_DATAROOTDIR}")

set(NOKNOK_BINARY "${bindir}/noknok")
set(NOKNOK_LAUNCHER "${libexecdir}/noknok/noknok-desktop")
# The launcher's path goes into Exec and the binary's into a double-quoted shell word;
# blanks are quoted, the few characters that would need escaping in either are refused.
if("${NOKNOK_BINARY}${NOKNOK_LAUNCHER}" MATCHES "[\"'`$%\\]")
    message(FATAL_ERROR "noknok: the install prefix holds a character that the desktop entry "
                        "cannot name: ${CMAKE_INSTALL_PREFIX}")
endif()
if(NOKNOK_LAUNCHER MATCHES "[ \t]")
    set(NOKNOK_LAUNCHER_EXEC "\"${NOKNOK_LAUNCHER}\"")
else()
    set(NOKNOK_LAUNCHER_EXEC "${NOKNOK_LAUNCHER}")
endif()

# one staging folder per destination, so that installs to two places can run at once
string(MD5 destination "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}")
set(NOKNOK_STAGE "${NOKNOK_STAGE}/${destination}")

configure_file("${NOKNOK_SOURCE}/noknok-desktop.in" "${NOKNOK_STAGE}/noknok-desktop" @ONLY)
configure_file("${NOKNOK_SOURCE}/noknok.desktop.in" "${NOKNOK_STAGE}/noknok.desktop" @ONLY)
configure_file("${NOKNOK_SOURCE}/noknok.6" "${NOKNOK_STAGE}/noknok.6" @ONLY)

set(manual "${NOKNOK_STAGE}/noknok.6")
if(NOKNOK_GZIP)
    # Debian keeps manuals compressed; -n leaves the name and time out, so the bytes only
    # change with the text
    execute_process(COMMAND "${NOKNOK_GZIP}" -9nf "${manual}" RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "gzip of ${manual} failed")
    endif()
    set(manual "${manual}.gz")
endif()

file(INSTALL DESTINATION "${libexecdir}/noknok" TYPE PROGRAM FILES "${NOKNOK_STAGE}/noknok-desktop")
file(INSTALL DESTINATION "${datarootdir}/applications" TYPE FILE FILES "${NOKNOK_STAGE}/noknok.desktop")
file(INSTALL DESTINATION "${mandir}/man6" TYPE FILE FILES "${manual}")
