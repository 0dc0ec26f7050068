# The Windows build's dependencies: the static OpenSSL built from Debian's
# source (scripts/build-openssl-mingw.sh), the Windows import libraries of
# mingw-w64, and GoogleTest built from Debian's source for the tests.
set(CSP_OPENSSL_WIN64 "" CACHE PATH "A static OpenSSL for x86_64 Windows (scripts/build-openssl-mingw.sh)")
if(NOT CSP_OPENSSL_WIN64)
  message(FATAL_ERROR "CSP_OPENSSL_WIN64 must name the folder scripts/build-openssl-mingw.sh prints")
endif()
add_library(OpenSSL::Crypto STATIC IMPORTED)
set_target_properties(OpenSSL::Crypto PROPERTIES
  IMPORTED_LOCATION ${CSP_OPENSSL_WIN64}/lib/libcrypto.a
  INTERFACE_INCLUDE_DIRECTORIES ${CSP_OPENSSL_WIN64}/include
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;user32;advapi32")

# Every module carries its own C++ runtime and thread library: a module
# imports system DLLs only.
add_link_options(-static -static-libgcc -static-libstdc++)
# The C runtime's printf family follows the C standard (%zu, %lld) in every
# module, as the formats the code uses assume.
add_compile_definitions(WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601 __USE_MINGW_ANSI_STDIO=1)

set(CSP_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources (Debian's googletest)")
