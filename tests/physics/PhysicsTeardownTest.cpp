// The take-down of a model's physics world over a world the test builds with Bullet: every
// object deleted once, none used after it was deleted (the suite also runs under valgrind), and
// the bodies of others left to them.
#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <BulletCollision/CollisionDispatch/btGhostObject.h>
#include <string>
#include <vector>

#include "Main/DxModel.h"

namespace ZiDaz {
namespace {

// Shared log of deletions in the order they happen, from which Count and Position answer. It is
// static and survives a test, so SetUp clears it.
std::vector<std::string>& Deleted() {
    static std::vector<std::string> deleted;
    return deleted;
}

// Objects that note their own deletion.
struct CountedMotionState : btDefaultMotionState {
    // The name ties the entry to the body it belongs to. The destructors here override virtual
    // ones, so deleting through a Bullet base pointer still writes the log.
    std::string name;
    explicit CountedMotionState(std::string n) : name(std::move(n)) {}
    ~CountedMotionState() override { Deleted().push_back("motion " + name); }
};
struct CountedBody : btRigidBody {
    std::string name;
    CountedBody(std::string n, btScalar mass, btMotionState* motion, btCollisionShape* shape)
        : btRigidBody(mass, motion, shape, btVector3(1, 1, 1)), name(std::move(n)) {}
    ~CountedBody() override { Deleted().push_back("body " + name); }
};
// A joint holds references to both bodies, which is why it has to go before either of them.
struct CountedJoint : btPoint2PointConstraint {
    std::string name;
    CountedJoint(std::string n, btRigidBody& a, btRigidBody& b)
        : btPoint2PointConstraint(a, b, btVector3(0, 1, 0), btVector3(0, -1, 0)),
          name(std::move(n)) {}
    ~CountedJoint() override { Deleted().push_back("joint " + name); }
};
// The entry is written before the base destructor runs, so it marks the start of the world's
// deletion.
struct CountedWorld : btDiscreteDynamicsWorld {
    using btDiscreteDynamicsWorld::btDiscreteDynamicsWorld;
    ~CountedWorld() override { Deleted().push_back("world"); }
};
struct CountedSolver : btSequentialImpulseConstraintSolver {
    ~CountedSolver() override { Deleted().push_back("solver"); }
};
struct CountedPairCallback : btGhostPairCallback {
    ~CountedPairCallback() override { Deleted().push_back("pair callback"); }
};

class PhysicsTeardownTest : public ::testing::Test {
  protected:
    // Builds the parts in the order they need each other: the dispatcher takes the configuration,
    // and the world takes all four. The dispatcher, broadphase and configuration are plain Bullet
    // objects, so their deletion leaves no entry in the log.
    void SetUp() override {
        Deleted().clear();
        shape_ = new btSphereShape(1.0f);
        PhysicsWorld& w = model_.World;
        w.Configuration = new btDefaultCollisionConfiguration();
        w.Dispatcher = new btCollisionDispatcher(w.Configuration);
        w.Broadphase = new btDbvtBroadphase();
        w.Solver = new CountedSolver();
        w.World = new CountedWorld(w.Dispatcher, w.Broadphase, w.Solver, w.Configuration);
        w.PairCallback = new CountedPairCallback();
        model_.Base = &base_;
    }
    // Only the shape is deleted here, after the bodies that share it. Each test has to take the
    // world down itself.
    void TearDown() override { delete shape_; }

    // Each body starts at the origin with the same unit sphere, so several of them overlap and
    // touch as soon as the world is stepped.
    CountedBody* AddBody(const std::string& name) {
        auto* body = new CountedBody(name, 1.0f, new CountedMotionState(name), shape_);
        model_.World.World->addRigidBody(body);
        return body;
    }
    btDiscreteDynamicsWorld* World() {
        // The cast holds because SetUp stores a CountedWorld in this field.
        return static_cast<btDiscreteDynamicsWorld*>(model_.World.World);
    }
    // 0 means the object still lives, and 2 would mean it was deleted twice.
    static int Count(const std::string& what) {
        int n = 0;
        for (const std::string& d : Deleted()) n += d == what ? 1 : 0;
        return n;
    }
    // Gives the first entry with that text, or -1 if there is none. As -1 is below every real
    // position, an order check means something only after Count has shown that the left-hand
    // object was deleted.
    static int Position(const std::string& what) {
        for (std::size_t i = 0; i < Deleted().size(); ++i) {
            if (Deleted()[i] == what) return static_cast<int>(i);
        }
        return -1;
    }

    btCollisionShape* shape_ = nullptr;
    ModelBaseHandleData base_{};
    ModelHandleData model_{};
};

TEST_F(PhysicsTeardownTest, EveryObjectGoesOnceJointsFirstAndTheWorldBeforeItsParts) {
    CountedBody* a = AddBody("a");
    CountedBody* b = AddBody("b");
    CountedBody* ground = AddBody("ground");  // in the world, but no entry of the model's
    // The arrays live on the stack, so the release may clear their entries but must not free them.
    ModelRigidBodyEntry bodies[2] = {{0, a, a, a}, {0, b, nullptr, nullptr}};
    auto* joint = new CountedJoint("ab", *a, *b);
    World()->addConstraint(joint);
    auto* joint2 = new CountedJoint("b-ground", *b, *ground);
    World()->addConstraint(joint2);
    // The first field is 1 for joint2, and its deletion is expected all the same. The null check
    // further down covers joints[0] only.
    ModelJointEntry joints[2] = {{0, joint}, {1, joint2}};
    base_.RigidBodyCount = 2;
    base_.JointCount = 2;
    model_.RigidBodies = bodies;
    model_.Joints = joints;
    // A few steps, so that the world holds contacts and solver state as a running one does.
    for (int i = 0; i < 5; ++i) World()->stepSimulation(1.0f / 60.0f);

    // Must also find the ground body and its motion state, which only the world's own list leads
    // to.
    EXPECT_EQ(ReleaseModelPhysics(&model_), 0);
    for (const char* name :
         {"joint ab", "joint b-ground", "body a", "body b", "body ground", "motion a", "motion b",
          "motion ground", "world", "solver", "pair callback"}) {
        EXPECT_EQ(Count(name), 1) << name;
    }
    // Bullet expects no constraint to refer to a body that is being deleted. The world goes before
    // its solver because it keeps a pointer to it.
    EXPECT_LT(Position("joint ab"), Position("body a"));
    EXPECT_LT(Position("joint b-ground"), Position("body b"));
    EXPECT_LT(Position("pair callback"), Position("world"));
    EXPECT_LT(Position("world"), Position("solver"));
    // The entries outlive the objects, so pointers left in them would dangle and a second release
    // would delete again.
    for (const ModelRigidBodyEntry& e : bodies) {
        EXPECT_EQ(e.Body, nullptr);
        EXPECT_EQ(e.Reference1, nullptr);
    }
    EXPECT_EQ(joints[0].Reference, nullptr);
    const PhysicsWorld& w = model_.World;
    EXPECT_EQ(w.World, nullptr);
    EXPECT_EQ(w.Solver, nullptr);
    EXPECT_EQ(w.Broadphase, nullptr);
    EXPECT_EQ(w.Dispatcher, nullptr);
    EXPECT_EQ(w.Configuration, nullptr);
    EXPECT_EQ(w.PairCallback, nullptr);
    // Taking an emptied world down again is refused and harmless.
    EXPECT_EQ(DestroyPhysicsWorld(&model_.World), -1);
    // Works on entries that are already null and reports success, unlike the direct call on the
    // empty world.
    EXPECT_EQ(ReleaseModelPhysics(&model_), 0);
}

TEST_F(PhysicsTeardownTest, ASharedBodyLeavesTheWorldButStaysItsOwners) {
    CountedBody* own = AddBody("own");
    CountedBody* shared = AddBody("shared");
    // The first field decides: with 0 the model deletes the body, with 1 it only takes it out of
    // the world and leaves the entry's pointer as it is.
    ModelRigidBodyEntry bodies[2] = {{0, own, nullptr, nullptr}, {1, shared, nullptr, nullptr}};
    base_.RigidBodyCount = 2;
    model_.RigidBodies = bodies;
    EXPECT_EQ(ReleaseModelPhysics(&model_), 0);
    EXPECT_EQ(Count("body own"), 1);
    EXPECT_EQ(Count("body shared"), 0);
    EXPECT_EQ(bodies[1].Body, shared);
    // The owner deletes it, out of any world.
    EXPECT_EQ(shared->getBroadphaseHandle(), nullptr);
    // A Bullet body does not delete its motion state, so the owner does, and fetches the pointer
    // while the body still exists.
    delete shared->getMotionState();
    delete shared;
}

TEST_F(PhysicsTeardownTest, BodiesWithoutAWorldAreDeletedAndTheWorldlessCallReportsIt) {
    // The world goes first here: the model keeps bodies no world holds.
    PhysicsWorld& w = model_.World;
    // Never added to the world, so taking the world down cannot reach it.
    auto* loose = new CountedBody("loose", 1.0f, new CountedMotionState("loose"), shape_);
    EXPECT_EQ(DestroyPhysicsWorld(&w), 0);
    ModelRigidBodyEntry bodies[1] = {{0, loose, nullptr, nullptr}};
    base_.RigidBodyCount = 1;
    model_.RigidBodies = bodies;
    // With the world already gone, the body can only be found through the model's entry, and its
    // motion state must go with it.
    EXPECT_EQ(ReleaseModelPhysics(&model_), 0);
    EXPECT_EQ(Count("body loose"), 1);
    EXPECT_EQ(Count("motion loose"), 1);
}

}  // namespace
}  // namespace ZiDaz
