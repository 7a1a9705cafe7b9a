/* The shared library's own translation unit; every entry point comes from tavrine_objects. */
