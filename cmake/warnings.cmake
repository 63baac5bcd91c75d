# Warning flags shared by every target of the tree.
# OZM_WARNINGS_AS_ERRORS turns them into errors; only the test preset sets it, so that a build with another
# compiler (whose warnings differ) is never broken by it.
option(OZM_WARNINGS_AS_ERRORS "Treat compiler warnings as errors (the test preset sets it)" OFF)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-Wall -Wextra)
  if(OZM_WARNINGS_AS_ERRORS)
    add_compile_options(-Werror)
  endif()
endif()
