/*
 * Hands verider::run to run_on_host and exits with the latter's result.
 */
#include "platform/host/host_platform.h"
#include "app/run.h"

int main(int argc, char** argv) { return verider::run_on_host(argc, argv, verider::run); }
