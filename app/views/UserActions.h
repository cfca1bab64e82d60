#pragma once

// The user actions that product views start. The application's Controller carries them out with its
// confirmations; views only name the product.
class UserActions
{
public:
    virtual ~UserActions() = default;

    virtual void download (int productId) = 0;
    virtual void cancelDownload (int productId) = 0;
    virtual void deleteProduct (int productId) = 0;
    virtual void deepVerify (int productId) = 0;
    virtual void versionHistory (int productId) = 0;
};
