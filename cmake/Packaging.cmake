# What an installed system gets beside the programs, and the Debian packages made from it with
# `cpack -G DEB`: webhook-send (component "send") and the window, webhook-tester (component
# "window"), which depends on it.
include(GNUInstallDirs)

# Debian installs manual pages and changelogs compressed, without a time stamp in the gzip
# header so that the same sources make the same package. A file may go into both packages: it
# is compressed once.
function(wk_install_gzipped source destination component)
    get_filename_component(name "${source}" NAME)
    set(gzipped "${CMAKE_CURRENT_BINARY_DIR}/${name}.gz")
    if(NOT TARGET wk_gzip_${name})
        add_custom_command(OUTPUT "${gzipped}"
            COMMAND gzip -9n -c "${source}" > "${gzipped}"
            DEPENDS "${source}" VERBATIM)
        add_custom_target(wk_gzip_${name} ALL DEPENDS "${gzipped}")
    endif()
    install(FILES "${gzipped}" DESTINATION "${destination}" COMPONENT ${component})
endfunction()

set(WK_HOMEPAGE "https://example.org/webhook-tester" CACHE STRING
    "Where the project is published, for the package's and the software centre's metadata")

macro(wk_package)
    set(components send)
    if(WK_WINDOW)
        list(APPEND components window)
    endif()
    # Each package carries its own copyright and changelog, as Debian asks.
    foreach(component ${components})
        if(component STREQUAL send)
            set(doc "${CMAKE_INSTALL_DATADIR}/doc/webhook-send")
        else()
            set(doc "${CMAKE_INSTALL_DATADIR}/doc/webhook-tester")
        endif()
        install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" DESTINATION "${doc}"
                COMPONENT ${component})
        wk_install_gzipped("${PROJECT_SOURCE_DIR}/packaging/changelog" "${doc}" ${component})
    endforeach()

    set(CPACK_GENERATOR DEB)
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_ALL ${components})
    set(CPACK_PACKAGE_NAME webhook-tester)
    set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_STRIP_FILES ON)
    set(CPACK_PACKAGE_CONTACT "The Webhook Tester authors <authors@webhook-tester.example.org>")
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION net)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${WK_HOMEPAGE}")
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

    set(CPACK_DEBIAN_SEND_PACKAGE_NAME webhook-send)
    # libcurl is loaded at run time, so no binary records it; trust comes from the system store.
    set(CPACK_DEBIAN_SEND_PACKAGE_DEPENDS "libcurl4 (>= 7.88), ca-certificates")
    set(CPACK_DEBIAN_SEND_DESCRIPTION
        "post messages and cards to a chat channel's incoming webhook\n"
        "webhook-send posts a message or an Adaptive Card to a chat channel's incoming\n"
        "webhook from a shell or a CI job, says in one line what the service answered,\n"
        "and exits with a code a script can act on. It builds cards from options, checks\n"
        "them for what the service refuses, and retries what may pass. It logs and\n"
        "stores nothing, and never prints the webhook URL's secrets.\n"
        ".\n"
        "webhook-sink, beside it, stands in for the service on the user's own machine:\n"
        "it answers each post as the service does, says what the flow would do with it,\n"
        "and draws each card on a local page as the channel would show it.")
    set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME webhook-tester)
    # The window loads libcurl itself too.
    set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS
        "webhook-send (= ${PROJECT_VERSION}), libcurl4 (>= 7.88), ca-certificates")
    set(CPACK_DEBIAN_WINDOW_DESCRIPTION
        "post test messages and cards to a chat channel's incoming webhook\n"
        "Webhook Tester is a small desktop tool for trying out a chat channel's incoming\n"
        "webhook: paste the webhook URL into its window and press a button to post a\n"
        "fixed one-line text message, or whatever JSON card its editor holds. Each press\n"
        "is one HTTPS POST with a JSON body.\n"
        ".\n"
        "It depends on webhook-send, the command line that posts the same messages from\n"
        "a shell and tells the outcome. Neither program logs or stores anything.")
    foreach(component SEND WINDOW)
        string(REPLACE ";" "" CPACK_DEBIAN_${component}_DESCRIPTION
               "${CPACK_DEBIAN_${component}_DESCRIPTION}")
    endforeach()
    include(CPack)
endmacro()
