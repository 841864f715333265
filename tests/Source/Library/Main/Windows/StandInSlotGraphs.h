// Drawable graphs whose images stand in for device images of a back end, for the front end's
// render-target slots over a stand-in device: each graph handle is made in software, its image
// swapped for one device piece whose back-end record the test fills in, and put back when the
// graph goes out of scope.
#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "Main/DxGraphics.h"
#include "Main/DxGraphicsGraph.h"
#include "Main/DxGraphicsShader.h"
#include "Main/DxHandle.h"

namespace velk_slot_test {

template <class TextureData>
struct StandInSlotGraph {
    StandInSlotGraph() {
        handle = ZiDaz::CreateDrawableGraph(16, 16, 0);
        ZiDaz::GraphHandleRecord* r = ZiDaz::LookUpGraphRecord(handle, 1);
        if (r == nullptr) return;
        softwareImage = r->Image;
        image.Format.DeviceImage = 1;
        image.Format.Drawable = 1;
        image.PieceCount = 1;
        image.Pieces = &piece;
        piece.Texture = &data;
        r->Image = &image;
    }
    ~StandInSlotGraph() {
        if (ZiDaz::GraphHandleRecord* r = ZiDaz::LookUpGraphRecord(handle, 1))
            r->Image = softwareImage;
    }
    ZiDaz::HandleValue handle = -1;
    ZiDaz::GraphImage* softwareImage = nullptr;
    ZiDaz::GraphImage image{};
    ZiDaz::GraphTexturePiece piece{};
    TextureData data{};
};

// Binds two multisampled graphs in turn to render-target slot 1, then empties it twice, through
// the front end: the copies from a graph's multisample object into its texture (as `from` and
// `to` name them) that `log` records must be those of the graph leaving the slot, and none when
// it is bound or when an empty slot is emptied.
template <class Resource, class Graph, class From, class To>
void ExpectResolvesWhenTheSlotLetsGo(std::vector<std::pair<Resource*, Resource*>>& log,
                                     Graph (&graphs)[2], From from, To to) {
    using Copies = std::vector<std::pair<Resource*, Resource*>>;
    ZiDaz::GraphicsSystemState.DevicePresent = 1;
    ZiDaz::GraphicsSystemState.ShadersUsable = 1;
    ZiDaz::GraphicsSystemState.RenderTargetCount = 4;
    EXPECT_EQ(ZiDaz::BindRenderTargetSlot(1, graphs[0].handle, 0, 0), 0);
    EXPECT_EQ(log, Copies{});
    EXPECT_EQ(ZiDaz::BindRenderTargetSlot(1, graphs[1].handle, 0, 0), 0);
    EXPECT_EQ(log, (Copies{{from(graphs[0]), to(graphs[0])}}));
    log.clear();
    EXPECT_EQ(ZiDaz::BindRenderTargetSlot(1, -1, 0, 0), 0);
    EXPECT_EQ(log, (Copies{{from(graphs[1]), to(graphs[1])}}));
    log.clear();
    EXPECT_EQ(ZiDaz::BindRenderTargetSlot(1, -1, 0, 0), 0);
    EXPECT_EQ(log, Copies{});
    ZiDaz::GraphicsSystemState.DevicePresent = 0;
}

}  // namespace velk_slot_test
