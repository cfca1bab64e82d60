/* Linked only into tests that open a display: JUCE unloads X11 at exit, so leak reports there name no module. */
const char* __asan_default_options (void) { return "detect_leaks=0"; }
