// Compiled only to build the precompiled headers of its group.
