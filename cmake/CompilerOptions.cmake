# Warnings for every target of the project; -Werror in CI.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
if(MERVO_WERROR)
  add_compile_options(-Werror)
endif()

if(MERVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# The real Paradox fixtures are read in place; tests skip when the folder is absent.
set(MERVO_REAL_FIXTURES "${CMAKE_SOURCE_DIR}/../shared/fixtures/real" CACHE PATH
    "Folder of real third-party Paradox tables (read only)")
