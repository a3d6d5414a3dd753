// Compiled with one header forced in (-include) and only one layer's include
// paths: tests/layers/CMakeLists.txt checks which headers a layer can see.
