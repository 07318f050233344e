// The X extension libraries (XTest, XInput 2, X-Resource, the screen saver
// extension, and Xext's shape, shared memory and DPMS calls), each opened
// with the first use of one of its calls: a start of the app uses none of
// them, and every library a start loads costs it more than its code. Each
// accessor gives nullptr when its library or one of its calls is missing
// (said once in the log); the caller then goes on as it does where the X
// server lacks the extension. Any thread.
#pragma once

// Qt before Xlib: files that include this one include their Qt headers first.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/extensions/shape.h>

namespace velmo::x11 {

// libXtst.
struct XTestCalls {
  decltype(&::XTestQueryExtension) queryExtension = nullptr;
  decltype(&::XTestFakeKeyEvent) fakeKeyEvent = nullptr;
};
const XTestCalls* xtest();

// libXi.
struct XInputCalls {
  decltype(&::XIQueryVersion) queryVersion = nullptr;
  decltype(&::XIQueryDevice) queryDevice = nullptr;
  decltype(&::XIFreeDeviceInfo) freeDeviceInfo = nullptr;
  decltype(&::XISelectEvents) selectEvents = nullptr;
};
const XInputCalls* xinput();

// libXRes.
struct XResCalls {
  decltype(&::XResQueryExtension) queryExtension = nullptr;
  decltype(&::XResQueryClientIds) queryClientIds = nullptr;
  decltype(&::XResGetClientPid) getClientPid = nullptr;
  decltype(&::XResClientIdsDestroy) clientIdsDestroy = nullptr;
};
const XResCalls* xres();

// libXss.
struct ScreenSaverCalls {
  decltype(&::XScreenSaverQueryExtension) queryExtension = nullptr;
  decltype(&::XScreenSaverAllocInfo) allocInfo = nullptr;
  decltype(&::XScreenSaverQueryInfo) queryInfo = nullptr;
};
const ScreenSaverCalls* screenSaver();

// libXext: shape, shared memory and DPMS.
struct XextCalls {
  decltype(&::XShapeQueryExtension) shapeQueryExtension = nullptr;
  decltype(&::XShapeCombineRectangles) shapeCombineRectangles = nullptr;
  decltype(&::XShapeCombineMask) shapeCombineMask = nullptr;
  decltype(&::XShmQueryExtension) shmQueryExtension = nullptr;
  decltype(&::XShmCreateImage) shmCreateImage = nullptr;
  decltype(&::XShmAttach) shmAttach = nullptr;
  decltype(&::XShmDetach) shmDetach = nullptr;
  decltype(&::XShmGetImage) shmGetImage = nullptr;
  decltype(&::DPMSQueryExtension) dpmsQueryExtension = nullptr;
  decltype(&::DPMSCapable) dpmsCapable = nullptr;
  decltype(&::DPMSInfo) dpmsInfo = nullptr;
};
const XextCalls* xext();

}  // namespace velmo::x11
