#include "desktop/run.hpp"

int main() { orvel_desktop::run(); }
