# Warnings and sanitizer switches shared by every target of the project.
add_library(orvik_settings INTERFACE)
target_compile_options(orvik_settings INTERFACE -Wall -Wextra -Wpedantic)
if(ORVIK_WERROR)
  target_compile_options(orvik_settings INTERFACE -Werror)
endif()
if(ORVIK_SANITIZE)
  target_compile_options(orvik_settings INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(orvik_settings INTERFACE -fsanitize=address,undefined)
endif()
