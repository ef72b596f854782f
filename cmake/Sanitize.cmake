# SANITIZE=address,undefined (a comma list handed to -fsanitize) switches the
# sanitizers on for every target.
set(SANITIZE "" CACHE STRING "Comma-separated sanitizers (address,undefined)")
if(SANITIZE)
  add_compile_options(-fsanitize=${SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${SANITIZE})
endif()
