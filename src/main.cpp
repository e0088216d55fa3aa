/*
 * Hands the command line to davoreMain; its result is the exit status.
 */
#include "davore.h"

int main(int argc, char** argv) {
    return davoreMain(argc, argv);
}
