/* Writes "<its own path>.ran" and says so on its output. */
#include "announce.h"

#include <stdio.h>

int main(void)
{
    announce(NULL, L".ran");
    puts("planted cmd.exe");
    return 0;
}
