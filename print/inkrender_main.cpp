/*
 * Passes the command line to InkrenderMain and exits with its status.
 */
#include "host/InkrenderEntry.h"

int main(int argc, char** argv) {
    return InkrenderMain(argc, argv);
}
