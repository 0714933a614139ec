#pragma once

namespace Packhall {

// Which part of the catalogue a collection holds; also the type filter of the
// collection ("Product", "Solution" or none).
enum EProductType_t {
    ProductTypeProduct = 0,
    ProductTypeSolution = 1,
    ProductTypeAll = 2,
};

// Status of one catalogue item against the local queue folders. The order is
// fixed: the process status is the numeric maximum over the catalogue.
enum EProductStatus_t {
    StatusNotAvailable = 0,
    StatusInstalled = 1,
    StatusNotInstalled = 2,
    StatusUpdateAvailable = 3,
    StatusWaitingForDownload = 4,
    StatusReadyToInstall = 5,
    StatusDownloading = 6,
    StatusInstalling = 7,
    StatusPriced = 8,
};

} // namespace Packhall
