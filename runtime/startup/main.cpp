// The entry point: the whole program in one straight line.
#include <cstdlib>
#include <cstring>

#include "collector.h"
#include "evaluator/script.h"
#include "fatal.h"
#include "memory.h"
#include "platform/platform.h"
#include "roots.h"
#include "startup/runtime_init.h"
#include "startup/snapshot.h"
#include "startup/startup.h"
#ifdef _WIN32
#include "gui/windows/win32_platform.h"
#endif

namespace {

void start() {
  using namespace vel;
  platform::init_fpu();
  platform::install_fault_handlers();
  bool args_ok = true;
  std::vector<std::string> args = platform::command_line_args(args_ok);
  if (!args_ok) {
    std::string line = std::string("CommandLineToArgvW failed!") + platform::LINE_END;
    platform::write_stream(platform::Stream::Out, line.data(), line.size());
  }
  // The build's host tool: vel --write-boot-image OUT ROOT MANIFEST.
  if (args.size() == 5 && args[1] == "--write-boot-image")
    platform::exit_process(write_boot_image(args[2], args[3], args[4]));
  // The build's snapshot writer: vel --write-snapshot OUT.
  if (args.size() == 3 && args[1] == "--write-snapshot") platform::exit_process(snapshot::write_file(args[2]));
  start_runtime();
#ifdef _WIN32
  gui::trace_start("runtime started");
#endif
  if (const char* trace = std::getenv("VEL_TRACE_INIT"); trace && *trace == '1') {
    for (const std::string& step : init_log()) {
      std::string line = "init: " + step + platform::LINE_END;
      platform::write_stream(platform::Stream::Err, line.data(), line.size());
    }
  }
  // Last, the console takes the command line: it runs the script named
  // there, or reads commands (in the GUI console's window when there is
  // one to open), until quit; when it returns the process ends quietly
  // with status 0.
  // The call is start-up's own, not interpreted code: an error the console
  // reports from outside any script or command is near nothing.
  RootedCell launch(snapshot::launch_code());
  (void)run_code(*launch);
}

int vel_main() {
  vel::run_outermost(start);
  // launch returned: the process ends quietly with status 0.
  vel::fatal_error(0, 0);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  vel::gui::trace_start("entry");
  vel::gui::start_console_devices(argc, argv);
  return vel::run_with_big_stack(vel_main);
}
#else
int main(int argc, char** argv) {
  vel::platform::set_args(argc, argv);
  return vel::run_with_big_stack(vel_main);
}
#endif
