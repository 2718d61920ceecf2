/*
 * Program entry point: hands the arguments to CtlMain and returns its exit status.
 */
#include "ctl/CtlDispatcher.h"

int main(int argc, char** argv)
{
    return tvx::ctl::CtlMain(argc, argv);
}
