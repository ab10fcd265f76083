export * from './catalogue';
export { type ApiEnvelope, ApiDecodeError, API_BASE, type RequestOptions, request } from './request';
