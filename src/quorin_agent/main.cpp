#include "qrncommon/common.h"

#include <cstdio>

int main(int argc, char** argv)
{
    std::printf("%s\n", QRN_VERSION);
    return 0;
}
