# One switch for the whole tree, the JUCE library included, so that every object agrees on the ASan ABI.
if(TAVRO_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
