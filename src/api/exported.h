// The bodies of the exported functions that return a status. They are
// compiled for PEXAL_ARCH; the C entry points (entry_points.cpp, compiled for
// the baseline x86-64) call them only after the CPU check passed. Each one
// clears the last-error text, runs its request behind the export guard and
// returns 0, or 1 with the error's name in the last-error text; the arguments
// are those of the export of the same name in pexal/pexal.h.
#pragma once

#include <cstdint>

#include "pexal/pexal.h"

namespace pexal::exported {

std::int32_t raster(const MeshDesc* meshes, std::uint32_t meshCount, const CameraDesc* cameras,
                    std::uint32_t cameraCount, const RenderOptionsDesc* options,
                    const char* outputDir, const OutputArrayDesc* output);

std::int32_t loadCamera(const char* dir, const char* fileName, CameraDesc* camera);
std::int32_t saveCamera(const char* dir, const char* fileName, std::uint32_t cameraIndex,
                        const CameraDesc* camera);
std::int32_t loadStereoPair(const char* dir, const char* stereoFileName, CameraDesc* cam0,
                            CameraDesc* cam1);
std::int32_t saveStereoPair(const char* dir, const char* stereoFileName, const CameraDesc* cam0,
                            const CameraDesc* cam1);

std::int32_t calcOutputDimsScene(const MeshDesc* meshes, std::uint32_t meshCount,
                                 const CameraDesc* cameras, std::uint32_t cameraCount,
                                 const RenderOptionsDesc* options, OutputDims* dims);

std::int32_t posOrbitCam(double targetX, double targetY, double targetZ, double azimuth,
                         double elevation, double distance, double* position, double* angles);
std::int32_t posStereoPair(double targetX, double targetY, double targetZ, double distance,
                           double separation, double centreAzimuth, double* cam0Position,
                           double* cam0Angles, double* cam1Position, double* cam1Angles);
std::int32_t calcPixelResolution(const CameraDesc* camera, double pointX, double pointY,
                                 double pointZ, double* resolution);

// fitMode is that of the ...Frame... exports; the FillFrameFromRot forms pass 0.
std::int32_t posFrameMeshes(const MeshDesc* meshes, std::uint32_t meshCount, std::uint32_t pixelsX,
                            std::uint32_t pixelsY, double pixelSizeX, double pixelSizeY,
                            double focalLength, double alpha, double beta, double gamma,
                            double borderFactor, std::uint32_t fitMode, double* position);
std::int32_t posFrameMeshesTarg(const MeshDesc* meshes, std::uint32_t meshCount, double targetX,
                                double targetY, double targetZ, std::uint32_t pixelsX,
                                std::uint32_t pixelsY, double pixelSizeX, double pixelSizeY,
                                double focalLength, double alpha, double beta, double gamma,
                                double borderFactor, std::uint32_t fitMode, double* position);
std::int32_t posFrameCoords(const ArrayDesc2D* coords, std::uint32_t pixelsX, std::uint32_t pixelsY,
                            double pixelSizeX, double pixelSizeY, double focalLength, double alpha,
                            double beta, double gamma, double borderFactor, std::uint32_t fitMode,
                            double* position);
std::int32_t posFrameCoordsTarg(const ArrayDesc2D* coords, double targetX, double targetY,
                                double targetZ, std::uint32_t pixelsX, std::uint32_t pixelsY,
                                double pixelSizeX, double pixelSizeY, double focalLength,
                                double alpha, double beta, double gamma, double borderFactor,
                                std::uint32_t fitMode, double* position);

std::int32_t roiCentOverMeshes(const MeshDesc* meshes, std::uint32_t meshCount, double* centre);
std::int32_t roiCentFromCoords(const ArrayDesc2D* coords, double* centre);

}  // namespace pexal::exported
