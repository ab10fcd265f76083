export * from './catalogue';
export { API_BASE, ApiDecodeError, type ApiEnvelope, type RequestOptions, request } from './request';
