# One switch for the whole tree, the JUCE library included, so that every object agrees on the
# sanitizer's ABI. AddressSanitizer and ThreadSanitizer cannot share a program: one or the other.
if(TAVRO_SANITIZE AND TAVRO_TSAN)
    message(FATAL_ERROR "TAVRO_SANITIZE and TAVRO_TSAN exclude each other: configure a build folder for each")
endif()
if(TAVRO_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
if(TAVRO_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

# tavro_glue_sanitizers(target): test and benchmark code, glue around the libraries, keeps
# AddressSanitizer (a test that uses a dead object is caught there too) but not UndefinedBehaviorSanitizer:
# the arithmetic and casts it checks are the libraries', which keep it, and in the glue its checks cost
# a third of every test file's compile.
function(tavro_glue_sanitizers target)
    if(TAVRO_SANITIZE)
        target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
    endif()
endfunction()
