# ozm::cryptopp: the part of Crypto++ that the basic library uses (byte sources and filters, the zlib codec,
# file sources and sinks for its encoder), compiled as a static library from the sources of Debian's source
# package of libcrypto++, for builds with no Crypto++ of their own: the Windows cross-builds and the tools
# they build for the build machine. `./ozm.sh windows` unpacks the sources under build/third_party.
#
# Only the units these classes need are compiled, as one unity batch (the headers are parsed once, which is
# most of the cost), with the assembly kernels off (none of these units needs them). They are compiled as
# C++20 like the rest of the tree. The explicit template
# instances the full library makes in its DLL unit, and the two integer helpers the parameter classes refer
# to, come from cmake/cryptopp_support.cpp instead of the units of the big-number classes.
if(TARGET ozm_cryptopp)
  return()
endif()

set(OZM_CRYPTOPP_SOURCE_DIR "" CACHE PATH "Crypto++ sources (Debian's source package of libcrypto++)")
if(NOT OZM_CRYPTOPP_SOURCE_DIR)
  # The folder that `./ozm.sh windows` fills: build/third_party/libcrypto++-<version>.
  get_filename_component(ozm_cryptopp_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
  file(GLOB ozm_cryptopp_candidates LIST_DIRECTORIES true "${ozm_cryptopp_root}/build/third_party/libcrypto++-*")
  list(FILTER ozm_cryptopp_candidates EXCLUDE REGEX "\\.(dsc|tar\\..*)$")
  if(ozm_cryptopp_candidates)
    list(SORT ozm_cryptopp_candidates)
    list(GET ozm_cryptopp_candidates -1 ozm_cryptopp_found)
    set(OZM_CRYPTOPP_SOURCE_DIR "${ozm_cryptopp_found}" CACHE PATH
        "Crypto++ sources (Debian's source package of libcrypto++)" FORCE)
  endif()
endif()
if(NOT EXISTS "${OZM_CRYPTOPP_SOURCE_DIR}/cryptlib.h")
  message(FATAL_ERROR "No Crypto++ sources in '${OZM_CRYPTOPP_SOURCE_DIR}': run ./ozm.sh windows (it fetches "
                      "Debian's source package libcrypto++ into build/third_party) or set OZM_CRYPTOPP_SOURCE_DIR")
endif()

# The sources keep their headers beside them; the library's users include them as <cryptopp/...>.
set(ozm_cryptopp_include "${CMAKE_BINARY_DIR}/third_party/cryptopp_include")
file(MAKE_DIRECTORY "${ozm_cryptopp_include}")
file(CREATE_LINK "${OZM_CRYPTOPP_SOURCE_DIR}" "${ozm_cryptopp_include}/cryptopp" SYMBOLIC)

set(ozm_cryptopp_units cryptlib filters mqueue queue algparam allocate misc fips140 adler32 zdeflate zinflate zlib
    files)
list(TRANSFORM ozm_cryptopp_units PREPEND "${OZM_CRYPTOPP_SOURCE_DIR}/")
list(TRANSFORM ozm_cryptopp_units APPEND ".cpp")
set(ozm_cryptopp_support "${CMAKE_CURRENT_LIST_DIR}/cryptopp_support.cpp")
add_library(ozm_cryptopp STATIC ${ozm_cryptopp_units} ${ozm_cryptopp_support})
add_library(ozm::cryptopp ALIAS ozm_cryptopp)
target_include_directories(ozm_cryptopp SYSTEM PUBLIC "${ozm_cryptopp_include}")
target_compile_definitions(ozm_cryptopp PUBLIC CRYPTOPP_DISABLE_ASM)
# Third-party code: its own warnings are not ours to fix.
target_compile_options(ozm_cryptopp PRIVATE -w)
set_target_properties(ozm_cryptopp PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
# The support unit makes the template instances itself, so it must not share a unit with the headers
# included without that request.
set_source_files_properties("${ozm_cryptopp_support}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
