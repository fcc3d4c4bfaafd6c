#include <windows.h>

#include <cstring>

#include "app/power_watcher.h"
#include "platform/power.h"

namespace talmira::app {
namespace {

// GUID_ACDC_POWER_SOURCE, spelled out: the SDK headers declare it, and only initguid.h gives
// it a definition.
constexpr GUID kAcDcPowerSource = {
    0x5d3e9a59, 0xe9d5, 0x4b00, {0xa6, 0xbd, 0xff, 0x34, 0xff, 0x51, 0x65, 0x48}};
constexpr wchar_t kWindowClass[] = L"TalmiraPowerSource";

// A window that is never shown, for the system to send the power source's changes to; the
// GUI thread's event loop, Qt's, delivers its messages.
class PowerSourceWindow final : public PowerWatcher {
  public:
    explicit PowerSourceWindow(PowerGate& gate) : gate_(gate) {
        gate_.tell(platform::on_battery());
        const HINSTANCE instance = ::GetModuleHandleW(nullptr);
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = &PowerSourceWindow::window_proc;
        window_class.hInstance = instance;
        window_class.lpszClassName = kWindowClass;
        // Registered once per process; a second watcher finds it there.
        (void)::RegisterClassExW(&window_class);
        window_ = ::CreateWindowExW(0, kWindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                    nullptr, instance, nullptr);
        if (!window_) return;
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        // Told of the source at once, and at each change.
        notification_ = ::RegisterPowerSettingNotification(window_, &kAcDcPowerSource,
                                                           DEVICE_NOTIFY_WINDOW_HANDLE);
    }

    ~PowerSourceWindow() override {
        if (notification_) ::UnregisterPowerSettingNotification(notification_);
        if (window_) ::DestroyWindow(window_);
    }

    PowerSourceWindow(const PowerSourceWindow&) = delete;
    PowerSourceWindow& operator=(const PowerSourceWindow&) = delete;

  private:
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        auto* self =
            reinterpret_cast<PowerSourceWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self && message == WM_POWERBROADCAST) {
            if (wparam == PBT_POWERSETTINGCHANGE) {
                const auto* setting = reinterpret_cast<const POWERBROADCAST_SETTING*>(lparam);
                if (setting && ::IsEqualGUID(setting->PowerSetting, kAcDcPowerSource) &&
                    setting->DataLength >= sizeof(DWORD)) {
                    DWORD source = 0;
                    std::memcpy(&source, setting->Data, sizeof source);
                    self->gate_.tell(platform::on_battery_from_power_source(source));
                }
            } else if (wparam == PBT_APMPOWERSTATUSCHANGE) {
                // Sent by systems that do not send the setting's change too.
                self->gate_.tell(platform::on_battery());
            }
            return TRUE;
        }
        return ::DefWindowProcW(window, message, wparam, lparam);
    }

    PowerGate& gate_;
    HWND window_ = nullptr;
    HPOWERNOTIFY notification_ = nullptr;
};

}  // namespace

std::unique_ptr<PowerWatcher> watch_power(PowerGate& gate) {
    return std::make_unique<PowerSourceWindow>(gate);
}

}  // namespace talmira::app
