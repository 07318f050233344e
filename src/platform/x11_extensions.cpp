#include "platform/x11_extensions.h"

#include <dlfcn.h>

#include <optional>
#include <string>
#include <type_traits>

#include "core/log.h"

namespace velmo::x11 {

namespace {

// Opens `soname` once and fills `calls` through `fill`; nullptr (and a line
// in the log) when the library or one of the named calls is missing.
template <typename Calls, typename Fill>
const Calls* open(const char* soname, Fill fill) {
  void* library = ::dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    logLine(std::string("couldn't open ") + soname + ": " + (why != nullptr ? why : "unknown error"));
    return nullptr;
  }
  static Calls calls;
  std::optional<std::string> missing;
  const auto resolve = [&](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(library, name));
    if (slot == nullptr && !missing) missing = name;
  };
  fill(calls, resolve);
  if (missing) {
    logLine(std::string(soname) + " has no " + *missing);
    return nullptr;
  }
  return &calls;
}

}  // namespace

const XTestCalls* xtest() {
  static const XTestCalls* calls = open<XTestCalls>("libXtst.so.6", [](XTestCalls& c, auto resolve) {
    resolve(c.queryExtension, "XTestQueryExtension");
    resolve(c.fakeKeyEvent, "XTestFakeKeyEvent");
  });
  return calls;
}

const XInputCalls* xinput() {
  static const XInputCalls* calls = open<XInputCalls>("libXi.so.6", [](XInputCalls& c, auto resolve) {
    resolve(c.queryVersion, "XIQueryVersion");
    resolve(c.queryDevice, "XIQueryDevice");
    resolve(c.freeDeviceInfo, "XIFreeDeviceInfo");
    resolve(c.selectEvents, "XISelectEvents");
  });
  return calls;
}

const XResCalls* xres() {
  static const XResCalls* calls = open<XResCalls>("libXRes.so.1", [](XResCalls& c, auto resolve) {
    resolve(c.queryExtension, "XResQueryExtension");
    resolve(c.queryClientIds, "XResQueryClientIds");
    resolve(c.getClientPid, "XResGetClientPid");
    resolve(c.clientIdsDestroy, "XResClientIdsDestroy");
  });
  return calls;
}

const ScreenSaverCalls* screenSaver() {
  static const ScreenSaverCalls* calls =
      open<ScreenSaverCalls>("libXss.so.1", [](ScreenSaverCalls& c, auto resolve) {
        resolve(c.queryExtension, "XScreenSaverQueryExtension");
        resolve(c.allocInfo, "XScreenSaverAllocInfo");
        resolve(c.queryInfo, "XScreenSaverQueryInfo");
      });
  return calls;
}

const XextCalls* xext() {
  static const XextCalls* calls = open<XextCalls>("libXext.so.6", [](XextCalls& c, auto resolve) {
    resolve(c.shapeQueryExtension, "XShapeQueryExtension");
    resolve(c.shapeCombineRectangles, "XShapeCombineRectangles");
    resolve(c.shapeCombineMask, "XShapeCombineMask");
    resolve(c.shmQueryExtension, "XShmQueryExtension");
    resolve(c.shmCreateImage, "XShmCreateImage");
    resolve(c.shmAttach, "XShmAttach");
    resolve(c.shmDetach, "XShmDetach");
    resolve(c.shmGetImage, "XShmGetImage");
    resolve(c.dpmsQueryExtension, "DPMSQueryExtension");
    resolve(c.dpmsCapable, "DPMSCapable");
    resolve(c.dpmsInfo, "DPMSInfo");
  });
  return calls;
}

}  // namespace velmo::x11
