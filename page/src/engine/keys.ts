// Where the credential store keeps each secret: a surface of its own, so the Page's tiny
// start-up entry can ask for them before the rest of the code loads.
export const ACCOUNT_TOKEN_KEY = 'platform.token';

export function providerCredentialKey(kind: string, endpoint: string, modelId: string): string {
  return `provider.${kind}.${endpoint}.${modelId}`;
}
