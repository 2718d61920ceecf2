/*
 * Hands the process arguments to RunWorker and returns its exit code.
 */
#include "worker/WorkerProgram.h"

int main(int argc, char** argv)
{
    return RunWorker(argc, argv);
}
