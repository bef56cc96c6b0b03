# Warnings and sanitizers, carried by the interface target tarvilo-warnings.
# No -Wnon-virtual-dtor: COM objects derive from interfaces without virtual destructors and are
# destroyed through Release; -Wdelete-non-virtual-dtor (in -Wall) still catches a wrong delete.
# No -Wnull-dereference: with GCC 12 it reports paths inside the standard library that cannot
# happen (std::string, streambuf), which would make warnings-as-errors builds fail at random.
add_library(tarvilo-warnings INTERFACE)
target_compile_options(tarvilo-warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wunused
  -Woverloaded-virtual -Wimplicit-fallthrough -Wformat=2
  -Wno-missing-field-initializers)
if(TARVILO_WERROR)
  target_compile_options(tarvilo-warnings INTERFACE -Werror)
endif()

if(TARVILO_SANITIZE AND TARVILO_TSAN)
  message(FATAL_ERROR "TARVILO_SANITIZE and TARVILO_TSAN cannot be combined")
endif()
# GCC's "undefined" leaves out float-cast-overflow (a double too large for the integer it is
# cast to); times and rates come from files and command lines, so it is asked for by name.
if(TARVILO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined,float-cast-overflow)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()
if(TARVILO_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
# With the sanitizers' instrumentation GCC 12 reports overflows inside the standard library's
# vector and string copies that cannot happen; they would stop warnings-as-errors builds.
if(TARVILO_SANITIZE OR TARVILO_TSAN)
  target_compile_options(tarvilo-warnings INTERFACE -Wno-stringop-overflow -Wno-array-bounds)
endif()
