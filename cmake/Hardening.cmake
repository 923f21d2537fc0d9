# The hardening Debian builds its packages with (dpkg-buildflags under
# DEB_BUILD_MAINT_OPTIONS=hardening=+all), for every build made with GCC or Clang for Linux:
# both programs parse what comes from the network. The sanitizer and fuzz builds keep their own.
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
# With the stack clash protection that newer dpkg adds too.
add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security
                    -fstack-clash-protection)
# Fortification needs the optimiser, which a Debug build goes without.
add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
add_link_options(LINKER:-z,relro LINKER:-z,now)
