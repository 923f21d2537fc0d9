# The sink's server, Boost.Beast on Asio, as the interface target wk_boost: headers alone.
# The Linux cross-build for Windows has no Boost of its own: it names a folder that holds
# Debian's headers and nothing else of the build machine's (WK_BOOST_INCLUDE_DIR).
set(WK_BOOST_INCLUDE_DIR "" CACHE PATH "A folder holding boost/ alone, in place of a Boost package")
if(NOT TARGET wk_boost)
    add_library(wk_boost INTERFACE)
    if(WK_BOOST_INCLUDE_DIR)
        if(NOT EXISTS "${WK_BOOST_INCLUDE_DIR}/boost/beast.hpp")
            message(FATAL_ERROR "WK_BOOST_INCLUDE_DIR names no folder with boost/beast.hpp")
        endif()
        target_include_directories(wk_boost SYSTEM INTERFACE ${WK_BOOST_INCLUDE_DIR})
    else()
        find_package(Boost 1.74 REQUIRED)
        target_link_libraries(wk_boost INTERFACE Boost::headers)
    endif()
    # Beast's strings are the standard's string_view; none of Asio's deprecated names is used.
    target_compile_definitions(wk_boost INTERFACE BOOST_ASIO_NO_DEPRECATED
                                                  BOOST_BEAST_USE_STD_STRING_VIEW)
    if(WIN32)
        # Windows 10's API; Asio's socket calls come from these libraries.
        target_compile_definitions(wk_boost INTERFACE _WIN32_WINNT=0x0A00)
        target_link_libraries(wk_boost INTERFACE ws2_32 mswsock)
    endif()
endif()
