// Camera faces on Win32 (win32_camera.h).
//
// The capture callback runs on DirectShow's streaming thread: the only code
// of the process on another thread. It touches nothing but the frame
// hand-off (widgets::FrameHandOff: one buffer and one state word) and posts
// WM_USER + 1 to the camera's window; everything Vel sees is made on the GUI
// thread when that message arrives. A camera is released only after its
// graph is stopped and its frame source joined, so no callback outlives the
// buffer it writes.
#include "gui/windows/win32_camera.h"

#include <windows.h>

#include <dshow.h>
#include <qedit.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/image.h"
#include "datatypes/string.h"
#include "errors.h"
#include "gui/platform.h"
#include "gui/widgets.h"
#include "gui/windows/win32_window.h"
#include "output.h"
#include "platform/image.h"
#include "platform/win32/com.h"
#include "platform/win32/wide.h"
#include "roots.h"

namespace vel::gui::win32 {

namespace {

// Not in mingw-w64's headers.
const CLSID kSampleGrabber = {0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
// A preview rendered from the capture pin, the device having none of its own.
constexpr HRESULT kNoPreviewPin = 0x0004027E;

constexpr UINT kFrameReady = WM_USER + 1;

template <typename T>
void drop(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Printed, not raised: a camera that cannot start leaves the face without
// a picture.
may_gc void say(const std::string& text) {
  RootedCell s(string::load(text));
  dyn_print_call_value_hooks(s.get(), true);
}

// The sample grabber's callback. Its lifetime is the camera's, so reference
// counting has nothing to count.
class FrameCallback final : public ISampleGrabberCB {
 public:
  FrameCallback(HWND w, int32_t width, int32_t height) : window_(w), frames_(width, height) {}
  STDMETHODIMP QueryInterface(REFIID, void** out) override {
    *out = static_cast<ISampleGrabberCB*>(this);
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP SampleCB(double, IMediaSample*) override { return S_OK; }
  // The streaming thread.
  STDMETHODIMP BufferCB(double, BYTE* buffer, long length) override {
    if (buffer && length > 0 && frames_.offer(buffer, size_t(length))) PostMessageW(window_, kFrameReady, 0, 0);
    return S_OK;
  }
  widgets::FrameHandOff& frames() { return frames_; }

 private:
  HWND window_;
  widgets::FrameHandOff frames_;
};

struct Camera {
  std::vector<IMoniker*> devices;  // in the order of the face's data
  ICaptureGraphBuilder2* builder = nullptr;
  IGraphBuilder* graph = nullptr;
  IMediaControl* control = nullptr;
  IBaseFilter* device = nullptr;
  IBaseFilter* grabber_filter = nullptr;
  ISampleGrabber* grabber = nullptr;
  IVideoWindow* video = nullptr;
  std::unique_ptr<FrameCallback> callback;
  double ratio = 0;  // width / height of the open device's video
  // The test source in place of a device.
  std::thread source;
  std::atomic<bool> source_stop{false};

  ~Camera() {
    stop_graph();
    for (IMoniker*& m : devices) drop(m);
  }

  void stop_source() {
    if (!source.joinable()) return;
    source_stop = true;
    source.join();
    source_stop = false;
  }

  // The graph stopped before anything it calls into goes.
  void stop_graph() {
    if (control) control->Stop();
    if (video) {
      video->put_Visible(OAFALSE);
      video->put_Owner(0);
    }
    if (grabber) grabber->SetCallback(nullptr, 1);
    stop_source();
    drop(video);
    drop(grabber);
    drop(grabber_filter);
    drop(device);
    drop(control);
    drop(graph);
    drop(builder);
    callback.reset();
  }
};

std::unordered_map<HWND, std::unique_ptr<Camera>> g_cameras;

Camera* camera_of(HWND w) {
  auto it = g_cameras.find(w);
  return it == g_cameras.end() ? nullptr : it->second.get();
}

// The video input devices, their names and monikers.
may_gc void enumerate(Camera* cam, std::vector<std::wstring>* names) {
  ICreateDevEnum* devs = nullptr;
  if (!platform::win32::com_ready() || FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                              reinterpret_cast<void**>(&devs)))) {
    say("Error Creating Device Enumerator");
    return;
  }
  IEnumMoniker* list = nullptr;
  HRESULT hr = devs->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &list, 0);
  drop(devs);
  if (hr != S_OK || !list) {
    drop(list);
    say("No video capture hardware");
    return;
  }
  IMoniker* m = nullptr;
  while (list->Next(1, &m, nullptr) == S_OK) {
    std::wstring name;
    IPropertyBag* bag = nullptr;
    if (SUCCEEDED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag)))) {
      VARIANT v;
      VariantInit(&v);
      if (SUCCEEDED(bag->Read(L"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR) name = v.bstrVal;
      VariantClear(&v);
      drop(bag);
    }
    names->push_back(name);
    cam->devices.push_back(m);
    m = nullptr;
  }
  drop(list);
}

void fit(HWND w, Camera* cam) {
  if (!cam->video) return;
  RECT r{};
  GetClientRect(w, &r);
  widgets::VideoRect v = widgets::fit_video(r.right, r.bottom, cam->ratio);
  cam->video->SetWindowPosition(v.x, v.y, v.w, v.h);
}

// A graph for device i: its preview through the sample grabber into the
// camera's window. False (with what was built let go) when it cannot run.
bool open_device(HWND w, Camera* cam, size_t i) {
  cam->stop_graph();
  if (FAILED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                              reinterpret_cast<void**>(&cam->builder))) ||
      FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void**>(&cam->graph)))) {
    cam->stop_graph();
    return false;
  }
  if (FAILED(cam->builder->SetFiltergraph(cam->graph))) say("Cannot give graph to builder");
  cam->graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&cam->control));
  HRESULT hr = cam->devices[i]->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&cam->device));
  if (SUCCEEDED(hr)) hr = cam->graph->AddFilter(cam->device, L"Video Capture");
  if (FAILED(hr)) {
    char text[64];
    std::snprintf(text, sizeof text, "Error %08lX: Cannot add videocap to filtergraph", static_cast<unsigned long>(hr));
    say(text);
    drop(cam->device);
  }
  bool ok = SUCCEEDED(CoCreateInstance(kSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                       reinterpret_cast<void**>(&cam->grabber_filter))) &&
            SUCCEEDED(cam->grabber_filter->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&cam->grabber)));
  if (ok) {
    AM_MEDIA_TYPE mt{};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = MEDIASUBTYPE_ARGB32;
    mt.formattype = FORMAT_VideoInfo;
    cam->grabber->SetMediaType(&mt);
    ok = SUCCEEDED(cam->graph->AddFilter(cam->grabber_filter, L"Sample Grabber"));
  }
  if (ok) {
    auto render = [&](const GUID& type) {
      HRESULT r = cam->builder->RenderStream(&PIN_CATEGORY_PREVIEW, &type, cam->device, cam->grabber_filter, nullptr);
      return r == S_OK || r == kNoPreviewPin;
    };
    ok = render(MEDIATYPE_Interleaved) || render(MEDIATYPE_Video);
    if (!ok) say("This device cannot preview!");
  }
  if (ok) {
    AM_MEDIA_TYPE mt{};
    ok = SUCCEEDED(cam->grabber->GetConnectedMediaType(&mt)) && mt.formattype == FORMAT_VideoInfo && mt.pbFormat;
    if (ok) {
      const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
      int32_t width = vih->bmiHeader.biWidth, height = std::abs(vih->bmiHeader.biHeight);
      ok = width > 0 && height > 0 && width <= int32_t(image::SIDE_MAX) && height <= int32_t(image::SIDE_MAX);
      if (ok) {
        cam->callback = std::make_unique<FrameCallback>(w, width, height);
        cam->grabber->SetCallback(cam->callback.get(), 1);
        cam->ratio = double(width) / double(height);
      }
    }
    if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);
    if (mt.pUnk) mt.pUnk->Release();
  }
  if (ok && SUCCEEDED(cam->graph->QueryInterface(IID_IVideoWindow, reinterpret_cast<void**>(&cam->video)))) {
    cam->video->put_Owner(reinterpret_cast<OAHWND>(w));
    cam->video->put_WindowStyle(WS_CHILD | WS_CLIPSIBLINGS);
    fit(w, cam);
    cam->video->put_Visible(OATRUE);
  } else if (ok) {
    say("This graph cannot preview");
  }
  if (!ok) {
    cam->stop_graph();
    return false;
  }
  if (cam->control) cam->control->Run();
  return true;
}

// The frame the hand-off holds as a new image: its rows come bottom-up,
// and a frame is opaque whatever its alpha bytes say.
may_gc Cell frame_image(FrameCallback* cb, const uint8_t* frame) {
  int32_t width = cb->frames().width(), height = cb->frames().height();
  std::vector<uint32_t> px = widgets::flip_rows(frame, width, height);
  image::Node* node = image::create(uint32_t(width), uint32_t(height));
  image::Lock lock = image::lock(node, true);
  for (int32_t y = 0; y < height; y++) {
    auto* row = reinterpret_cast<uint32_t*>(lock.data + size_t(y) * lock.stride);
    for (int32_t x = 0; x < width; x++) row[x] = px[size_t(y) * size_t(width) + size_t(x)] | 0xFF000000u;
  }
  image::unlock(lock);
  Cell out;
  img::make_at(&out, node);
  return out;
}

}  // namespace

bool is_camera(HWND w) { return camera_of(w) != nullptr; }

may_gc void camera_init(HWND w, const Cell& face_in) {
  RootedCell face(face_in);
  auto cam = std::make_unique<Camera>();
  std::vector<std::wstring> names;
  enumerate(cam.get(), &names);
  RootedCell data(block::make_at(int64_t(std::max<size_t>(2, names.size()))));
  for (const std::wstring& n : names) {
    RootedCell s(string::load(platform::win32::to_utf8(n.c_str(), n.size())));
    block::rs_append(data->node(), *s);
  }
  if (Cell* d = field_for_store(*face, "data")) *d = *data;
  g_cameras[w] = std::move(cam);
  camera_select(w, *face);
}

may_gc void camera_select(HWND w, const Cell& face) {
  Camera* cam = camera_of(w);
  if (!cam) return;
  const Cell* sel = field(face, "selected");
  if (!sel || !sel->is(TYPE_INTEGER)) {
    cam->stop_graph();
    return;
  }
  int32_t n = sel->i2();
  if (n < 1 || size_t(n) > cam->devices.size()) fire(ErrId::CANNOT_OPEN, integer_cell(n));
  if (open_device(w, cam, size_t(n - 1))) {
    if (Cell* ratio = field_for_store(face, "ratio"); ratio && ratio->is(TYPE_FLOAT)) *ratio = float_cell(cam->ratio);
  }
}

void camera_fit(HWND w) {
  if (Camera* cam = camera_of(w)) fit(w, cam);
}

may_gc void camera_take_frame(HWND w) {
  Camera* cam = camera_of(w);
  if (!cam || !cam->callback) return;
  widgets::FrameHandOff& frames = cam->callback->frames();
  if (const uint8_t* frame = frames.ready_frame()) {
    RootedCell face(face_of_window(w));
    const Cell* image = face->is(TYPE_OBJECT) ? field(*face, "image") : nullptr;
    if (image && image->is(TYPE_NONE)) {
      RootedCell img(frame_image(cam->callback.get(), frame));
      if (Cell* slot = field_for_store(*face, "image")) *slot = *img;
      InvalidateRect(w, nullptr, FALSE);
    }
    frames.done();
  }
  // The next frame is wanted: it is shown once the face's image is none
  // again.
  if (frames.state() == widgets::FrameHandOff::IDLE) frames.arm();
}

may_gc Cell camera_grab_frame(HWND w) {
  Camera* cam = camera_of(w);
  if (!cam || !cam->callback) return none_cell();
  widgets::FrameHandOff& frames = cam->callback->frames();
  bool ready = frames.grab(3.0, [](double s) { Sleep(DWORD(s * 1000)); });
  RootedCell out(ready ? frame_image(cam->callback.get(), frames.ready_frame()) : none_cell());
  frames.done();
  return *out;
}

void camera_release(HWND w) { g_cameras.erase(w); }

void camera_test_source(HWND w, int32_t width, int32_t height, uint32_t top, uint32_t bottom) {
  Camera* cam = camera_of(w);
  if (!cam) return;
  // No size: the frames stop, as when a device is covered.
  if (width <= 0 || height <= 0) {
    cam->stop_source();
    return;
  }
  cam->stop_graph();
  cam->callback = std::make_unique<FrameCallback>(w, width, height);
  cam->ratio = double(width) / double(height);
  FrameCallback* cb = cam->callback.get();
  std::atomic<bool>* stop = &cam->source_stop;
  cam->source = std::thread([cb, stop, width, height, top, bottom] {
    // Rows bottom-up, as a device gives them: the buffer's first rows are
    // the picture's bottom.
    std::vector<uint32_t> frame(size_t(width) * size_t(height));
    for (int32_t y = 0; y < height; y++)
      for (int32_t x = 0; x < width; x++) frame[size_t(y) * size_t(width) + size_t(x)] = y < height / 2 ? bottom : top;
    while (!stop->load()) {
      cb->BufferCB(0, reinterpret_cast<BYTE*>(frame.data()), long(frame.size() * 4));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
}

}  // namespace vel::gui::win32
