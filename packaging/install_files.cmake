# Run by `cmake --install` and by cpack, once per layout (cmake/Packaging.cmake), after it has
# set NOKNOK_SOURCE, NOKNOK_LICENSE, NOKNOK_STAGE, NOKNOK_BINDIR, NOKNOK_LIBEXECDIR,
# NOKNOK_MANDIR, NOKNOK_DATAROOTDIR, NOKNOK_DOCDIR, NOKNOK_FONT_DIR, NOKNOK_GZIP, NOKNOK_STRIP,
# NOKNOK_HOMEPAGE, NOKNOK_MAINTAINER, NOKNOK_APP_ID, NOKNOK_SCREENSHOT_URL and PROJECT_VERSION.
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
noknok_full_path(docdir "${NOKNOK_DOCDIR}")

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
string(MD5 destination "$ENV{DESTDIR}|${CMAKE_INSTALL_PREFIX}|${NOKNOK_BINDIR}")
set(NOKNOK_STAGE "${NOKNOK_STAGE}/${destination}")

set(NOKNOK_DOC_COPYRIGHT "${docdir}/copyright")
set(desktop_entry "${NOKNOK_APP_ID}.desktop")

# The copyright file in Debian's machine-readable format carries the licence of LICENSE below
# its title and copyright line, as a field's continuation lines: each indented by one blank, an
# empty line written as " .".
file(READ "${NOKNOK_LICENSE}" licence)
if(NOT licence MATCHES "\nCopyright [^\n]*\n\n(.*)$")
    message(FATAL_ERROR "noknok: ${NOKNOK_LICENSE} has no copyright line followed by the licence")
endif()
string(STRIP "${CMAKE_MATCH_1}" licence)
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " NOKNOK_LICENSE_TEXT " ${licence}")

configure_file("${NOKNOK_SOURCE}/noknok-desktop.in" "${NOKNOK_STAGE}/noknok-desktop" @ONLY)
configure_file("${NOKNOK_SOURCE}/noknok.desktop.in" "${NOKNOK_STAGE}/${desktop_entry}" @ONLY)
configure_file("${NOKNOK_SOURCE}/noknok.6" "${NOKNOK_STAGE}/noknok.6" @ONLY)
configure_file("${NOKNOK_SOURCE}/noknok.metainfo.xml.in"
               "${NOKNOK_STAGE}/${NOKNOK_APP_ID}.metainfo.xml" @ONLY)
configure_file("${NOKNOK_SOURCE}/copyright.in" "${NOKNOK_STAGE}/copyright" @ONLY)
configure_file("${NOKNOK_SOURCE}/changelog.in" "${NOKNOK_STAGE}/changelog" @ONLY)

# Debian keeps manuals and changelogs compressed; -n leaves the name and time out, so the
# bytes only change with the text
function(noknok_compress out file)
    if(NOKNOK_GZIP)
        execute_process(COMMAND "${NOKNOK_GZIP}" -9nf "${file}" RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "gzip of ${file} failed")
        endif()
        set(${out} "${file}.gz" PARENT_SCOPE)
    else()
        set(${out} "${file}" PARENT_SCOPE)
    endif()
endfunction()
noknok_compress(manual "${NOKNOK_STAGE}/noknok.6")
noknok_compress(changelog "${NOKNOK_STAGE}/changelog")

file(INSTALL DESTINATION "${libexecdir}/noknok" TYPE PROGRAM FILES "${NOKNOK_STAGE}/noknok-desktop")
file(INSTALL DESTINATION "${datarootdir}/applications" TYPE FILE
     FILES "${NOKNOK_STAGE}/${desktop_entry}")
file(INSTALL DESTINATION "${datarootdir}/metainfo" TYPE FILE
     FILES "${NOKNOK_STAGE}/${NOKNOK_APP_ID}.metainfo.xml")
file(INSTALL DESTINATION "${mandir}/man6" TYPE FILE FILES "${manual}")
file(INSTALL DESTINATION "${docdir}" TYPE FILE FILES "${NOKNOK_STAGE}/copyright" "${changelog}")

# A stripped install (cpack's, or cmake --install --strip) also drops the sections that only
# name the compiler, as Debian's own packaging tools do.
if(CMAKE_INSTALL_DO_STRIP AND NOKNOK_STRIP)
    execute_process(COMMAND "${NOKNOK_STRIP}" --remove-section=.comment --remove-section=.note
                            "$ENV{DESTDIR}${NOKNOK_BINARY}"
                    RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "strip of $ENV{DESTDIR}${NOKNOK_BINARY} failed")
    endif()
endif()
