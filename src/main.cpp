#include "platform/host/host_platform.h"
#include "app/run.h"

int main(int argc, char** argv) {
  verider::HostPlatform host(argc, argv);
  verider::Platform platform = host.platform();
  return verider::run(platform);
}
