# TAVRO_CCACHE: every compile goes through ccache, so that a later build of the same sources, a fresh
# checkout in another folder included, takes its objects from the cache (the libraries' objects: the test
# batches name their files by absolute path, so theirs come back only to the same folder). The cache stays
# where ccache keeps it (~/.cache/ccache, or $CCACHE_DIR), outside every checkout. The settings travel with the
# launcher, so that a build started by hand in the same folder shares the entries of scripts/test's.
#   base_dir: paths under the checkout become relative before hashing, so that its folder's name does
#     not split the cache; hash_dir off: nor does the build folder's, which only the debug information's
#     working directory would keep;
#   depend mode: a miss costs no extra preprocessor run; the compiler's dependency list names the headers;
#   sloppiness: none about header times, so that a header changed while a compile reads it (an edit
#     during a build) stops that object from being cached under the new text it was not built from;
#     with TAVRO_PRECOMPILE_HEADERS, a compile that uses a precompiled header can be cached too, though
#     ccache cannot see which macros the header defines or whether it uses __DATE__ or __TIME__ (a cached
#     object then keeps the date of its first build).
# stats_log: this build folder's hits and misses, apart from every other user of the cache.
option(TAVRO_CCACHE "Compile through ccache" OFF)
if(TAVRO_CCACHE)
    find_program(TAVRO_CCACHE_PROGRAM ccache REQUIRED)
    set(TAVRO_CCACHE_STATS_LOG "${PROJECT_BINARY_DIR}/ccache-stats.log")
    set(sloppiness "")
    if(TAVRO_PRECOMPILE_HEADERS)
        set(sloppiness "pch_defines,time_macros")
    endif()
    set(TAVRO_COMPILER_LAUNCHER env
        "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}"
        CCACHE_NOHASHDIR=true
        CCACHE_DEPEND=true
        "CCACHE_SLOPPINESS=${sloppiness}"
        "CCACHE_STATSLOG=${TAVRO_CCACHE_STATS_LOG}"
        "${TAVRO_CCACHE_PROGRAM}")
    set(CMAKE_C_COMPILER_LAUNCHER ${TAVRO_COMPILER_LAUNCHER})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${TAVRO_COMPILER_LAUNCHER})
endif()
