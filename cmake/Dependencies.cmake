# Every dependency comes from a Debian package; see scripts/install-deps.sh.
find_package(Boost 1.81 CONFIG REQUIRED COMPONENTS iostreams)
find_package(fmt 9 CONFIG REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(HS REQUIRED IMPORTED_TARGET libhs>=5.4)
pkg_check_modules(NGHTTP2 REQUIRED IMPORTED_TARGET libnghttp2)

# htp.pc names an include directory that does not exist, so IMPORTED_TARGET
# refuses it; build the target by hand.
pkg_check_modules(HTP REQUIRED htp>=0.5)
find_path(HTP_INCLUDE_DIR htp/htp.h REQUIRED)
find_library(HTP_LIBRARY htp REQUIRED)
add_library(htp::htp UNKNOWN IMPORTED)
set_target_properties(htp::htp PROPERTIES IMPORTED_LOCATION ${HTP_LIBRARY}
                      INTERFACE_INCLUDE_DIRECTORIES ${HTP_INCLUDE_DIR})
include(CheckSymbolExists)
set(CMAKE_REQUIRED_INCLUDES ${HTP_INCLUDE_DIR})
set(CMAKE_REQUIRED_LIBRARIES ${HTP_LIBRARY})
check_symbol_exists(htp_config_set_max_tx "htp/htp.h" QARVO_HAVE_HTP_MAX_TX)
unset(CMAKE_REQUIRED_INCLUDES)
unset(CMAKE_REQUIRED_LIBRARIES)

if(QARVO_BUILD_TOOLS)
  pkg_check_modules(PCAP REQUIRED IMPORTED_TARGET libpcap)
endif()
if(QARVO_BUILD_TESTS)
  find_package(GTest CONFIG REQUIRED)
endif()
if(QARVO_BUILD_BENCH)
  find_package(benchmark CONFIG REQUIRED)
endif()
