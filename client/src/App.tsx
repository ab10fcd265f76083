import { RouterProvider } from 'react-router';
import { createAppRouter } from './foundation/shell/routes';

const router = createAppRouter();

export function App() {
  return <RouterProvider router={router} />;
}
