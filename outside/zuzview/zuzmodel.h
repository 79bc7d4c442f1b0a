// The scene a 3D view shows: a tree of groups and objects, each object with
// its triangles. Geometry comes from the object's file through Assimp; an
// object whose file cannot be read stands as a box, and is listed as missing.
#pragma once

#include <QVector3D>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct TZuzBox {
    QVector3D min{1e30f, 1e30f, 1e30f}, max{-1e30f, -1e30f, -1e30f};
    bool Empty() const { return min.x() > max.x(); }
    void Add(const QVector3D& p);
    void Add(const TZuzBox& b);
    QVector3D Center() const { return (min + max) * 0.5f; }
    float Radius() const { return Empty() ? 0.f : (max - min).length() * 0.5f; }
};

// Indexed triangles; positions that meet are one vertex, so edges are shared.
struct TZuzMesh {
    std::vector<float> positions;  // x, y, z per vertex
    std::vector<uint32_t> triangles;  // three vertex indices per triangle
    std::vector<uint32_t> edges;      // two vertex indices per feature or border edge
    TZuzBox bounds;
    size_t VertexCount() const { return positions.size() / 3; }
    size_t TriangleCount() const { return triangles.size() / 3; }
    QVector3D Vertex(uint32_t i) const { return {positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]}; }
};

// One node of the model as its file describes it; the reader of the model
// format fills these.
struct TZuzNodeInfo {
    bool group = false;
    int id = 0;
    std::string name;      // UTF-8
    std::string file;      // geometry file, UTF-8 path (resolved by the reader), may be empty
    std::vector<TZuzNodeInfo> children;
};

struct TZuzNode {
    bool group = false;
    int id = 0;
    std::string name, file;
    int parent = -1;            // index in TZuzModel::nodes, -1 for top-level nodes
    std::vector<int> children;  // indices
    std::shared_ptr<const TZuzMesh> mesh;  // objects (and groups with a file of their own)
    bool missing = false;       // its file could not be read: a box stands for it
    bool hidden = false;
    bool selected = false;
};

class TZuzModel {
public:
    // Builds the nodes and reads each file once (files shared by several nodes
    // are read once). Never throws for a bad geometry file.
    static std::unique_ptr<TZuzModel> Build(const std::vector<TZuzNodeInfo>& top);

    std::vector<TZuzNode> nodes;
    std::vector<std::string> missingFiles;  // files named by nodes that could not be read, sorted, once each

    int Find(int id) const;                 // node index, -1 when no node has it
    std::vector<int> Leaves(int node) const;  // the nodes with meshes at or below node
    TZuzBox Bounds(bool visibleOnly) const;
    TZuzBox Bounds(const std::vector<int>& nodes) const;
    size_t TriangleCount() const;
};

// Reads a geometry file (OBJ, STL, PLY, glTF, 3DS, COLLADA, OFF, ...); null
// and the reason in *error when it cannot.
std::shared_ptr<TZuzMesh> LoadZuzMesh(const std::string& path, std::string* error);
// A box mesh between two corners.
std::shared_ptr<TZuzMesh> ZuzBoxMesh(const QVector3D& min, const QVector3D& max);
// Feature edges (faces meeting at more than the angle) and border edges.
void ComputeZuzEdges(TZuzMesh& mesh, float angleDegrees = 35.f);
