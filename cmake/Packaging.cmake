# What an installed system gets beside the programs, and the Debian package made from it with
# `cpack -G DEB`.
include(GNUInstallDirs)

# Debian installs manual pages and changelogs compressed, without a time stamp in the gzip
# header so that the same sources make the same package.
function(wk_install_gzipped source destination)
    get_filename_component(name "${source}" NAME)
    set(gzipped "${CMAKE_CURRENT_BINARY_DIR}/${name}.gz")
    add_custom_command(OUTPUT "${gzipped}"
        COMMAND gzip -9n -c "${source}" > "${gzipped}"
        DEPENDS "${source}" VERBATIM)
    add_custom_target(wk_gzip_${name} ALL DEPENDS "${gzipped}")
    install(FILES "${gzipped}" DESTINATION "${destination}")
endfunction()

set(WK_HOMEPAGE "https://example.org/webhook-tester" CACHE STRING
    "Where the project is published, for the package's and the software centre's metadata")

macro(wk_package)
    set(doc "${CMAKE_INSTALL_DATADIR}/doc/webhook-tester")
    install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" DESTINATION "${doc}")
    wk_install_gzipped("${PROJECT_SOURCE_DIR}/packaging/changelog" "${doc}")

    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGE_NAME webhook-tester)
    set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_STRIP_FILES ON)
    set(CPACK_PACKAGE_CONTACT "The Webhook Tester authors <authors@webhook-tester.example.org>")
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
        "post test messages and cards to a chat channel's incoming webhook")
    set(CPACK_PACKAGE_DESCRIPTION
        "Webhook Tester is a small desktop tool for trying out a chat channel's incoming\n"
        "webhook: paste the webhook URL into its window and press a button to post a\n"
        "fixed one-line text message, or whatever JSON card its editor holds. Each press\n"
        "is one HTTPS POST with a JSON body.\n"
        "\n"
        "The command webhook-send posts the same messages from a shell, says in one line\n"
        "what the service answered, and exits with a code a script can act on. Neither\n"
        "program logs or stores anything.")
    string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION net)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${WK_HOMEPAGE}")
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # libcurl is loaded at run time, so no binary records it; trust comes from the system store.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.88), ca-certificates")
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    include(CPack)
endmacro()
