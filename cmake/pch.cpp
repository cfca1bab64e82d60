// The object that carries a shared precompiled header (cmake/TavroLibrary.cmake); nothing else.
