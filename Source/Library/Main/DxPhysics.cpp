// The take-down of a model's Bullet physics world.
//
// The world holds the model's rigid bodies and joints until it is emptied, so the bodies are
// taken out of it before they are deleted: joints first (they refer to the bodies), then each
// body with its motion state, then what is left in the world, then the world and its parts.
#include <btBulletDynamicsCommon.h>

#include "Main/DxModel.h"

namespace ZiDaz {

namespace {

bool WorldHolds(btDynamicsWorld* world, btCollisionObject* object) {
    const btCollisionObjectArray& objects = world->getCollisionObjectArray();
    return objects.findLinearSearch(object) < objects.size();
}

void RemoveConstraints(btDynamicsWorld* world) {
    for (int i = world->getNumConstraints() - 1; i >= 0; --i) {
        btTypedConstraint* constraint = world->getConstraint(i);
        world->removeConstraint(constraint);
        delete constraint;
    }
}

void DeleteMotionState(btCollisionObject* object) {
    if (object->getInternalType() != btCollisionObject::CO_RIGID_BODY) return;
    btRigidBody* body = btRigidBody::upcast(object);
    if (body != nullptr && body->getMotionState() != nullptr) {
        delete body->getMotionState();
        body->setMotionState(nullptr);
    }
}

template <typename T>
void DeleteAndClear(T*& object) {
    delete object;
    object = nullptr;
}

}  // namespace

int ReleaseModelPhysics(ModelHandleData* model) {
    if (model == nullptr) return 0;
    ModelBaseHandleData* base = model->Base;
    btDynamicsWorld* world = model->World.World;
    // Joints go first: a constraint refers to the bodies it joins.
    if (world != nullptr) RemoveConstraints(world);
    int bodies = base != nullptr ? base->RigidBodyCount : 0;
    for (int i = 0; i < bodies && model->RigidBodies != nullptr; ++i) {
        ModelRigidBodyEntry& entry = model->RigidBodies[i];
        btRigidBody* body = entry.Body;
        if (body != nullptr && world != nullptr && WorldHolds(world, body)) {
            // A shared body leaves this world too, but stays its owner's to delete.
            world->removeCollisionObject(body);
        }
        if (entry.Shared) continue;
        if (body != nullptr) {
            DeleteMotionState(body);
            delete body;
        }
        entry.Body = nullptr;
        entry.Reference1 = nullptr;
        entry.Reference2 = nullptr;
    }
    int joints = base != nullptr ? base->JointCount : 0;
    for (int i = 0; i < joints && model->Joints != nullptr; ++i) {
        ModelJointEntry& entry = model->Joints[i];
        // The constraints themselves went with the world above.
        if (!entry.Owner || world != nullptr) entry.Reference = nullptr;
    }
    DestroyPhysicsWorld(&model->World);
    return 0;
}

int DestroyPhysicsWorld(PhysicsWorld* w) {
    if (w == nullptr || w->World == nullptr) return -1;
    btDynamicsWorld* world = w->World;
    RemoveConstraints(world);
    for (int i = world->getNumCollisionObjects() - 1; i >= 0; --i) {
        btCollisionObject* object = world->getCollisionObjectArray()[i];
        DeleteMotionState(object);
        world->removeCollisionObject(object);
        delete object;
    }
    DeleteAndClear(w->PairCallback);
    DeleteAndClear(w->World);
    DeleteAndClear(w->Solver);
    DeleteAndClear(w->Broadphase);
    DeleteAndClear(w->Dispatcher);
    DeleteAndClear(w->Configuration);
    return 0;
}

}  // namespace ZiDaz
