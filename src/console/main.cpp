#include "console/driver.h"

int main() { return bank::run_stdio(); }
