#include <windows.h>
// The shell's header needs the base definitions first.
#include <shlobj.h>

#include <QDir>
#include <memory>
#include <string>

#include "app/file_manager.h"

namespace talmira::app {
namespace {

struct ItemListFree {
    void operator()(ITEMIDLIST* item) const { ILFree(item); }
};

}  // namespace

void show_in_file_manager(const QString& file, std::function<void(bool)> done) {
    const std::wstring native = QDir::toNativeSeparators(file).toStdWString();
    const std::unique_ptr<ITEMIDLIST, ItemListFree> item(ILCreateFromPathW(native.c_str()));
    if (!item) return done(false);
    // Qt has already made the GUI thread a single-threaded apartment, so this only counts up
    // and down again; on a thread of another apartment it fails and that apartment serves.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const HRESULT shown = SHOpenFolderAndSelectItems(item.get(), 0, nullptr, 0);
    if (SUCCEEDED(com)) CoUninitialize();
    done(SUCCEEDED(shown));
}

}  // namespace talmira::app
