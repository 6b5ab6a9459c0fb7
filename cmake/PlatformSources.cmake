# Platform code lives in files side by side, Foo_posix.cpp and Foo_win32.cpp; the
# build takes the ones of the platform it builds for.
#   brisel_platform_sources(<var> <folder>): every .cpp of the folder but the other
#   platform's.
if(WIN32)
  set(BRISEL_PLATFORM_SUFFIX win32)
  set(BRISEL_OTHER_PLATFORM_SUFFIX posix)
else()
  set(BRISEL_PLATFORM_SUFFIX posix)
  set(BRISEL_OTHER_PLATFORM_SUFFIX win32)
endif()

function(brisel_platform_sources var folder)
  file(GLOB sources CONFIGURE_DEPENDS ${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_${BRISEL_OTHER_PLATFORM_SUFFIX}\\.cpp$")
  set(${var} ${sources} PARENT_SCOPE)
endfunction()
