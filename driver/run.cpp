#include "driver/run.h"

int run_quilx(int, char**)
{
    return 0;
}
